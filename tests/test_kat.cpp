// The published known-answer vectors (tests/vectors/kat.txt) through the library:
// each vector's typed texts parse, and the constant-time exchange of its key space
// gives its public key, its shared secret and its derived key from its private key
// and the other party's public key. Every set has vectors in every key space: box,
// batched and the first batched key spaces (batched-v1).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "csidh.h"
#include "csidh_ct.h"
#include "csidh_ct_batched.h"
#include "formats.h"
#include "sets.h"

using namespace csidh;

namespace {

using Record = std::map<std::string, std::string>;

// The records of the file: "name = value" lines, blank lines between records,
// comments from '#'.
std::vector<Record> read_records(char const *path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    // Starting with one empty record keeps back() valid from the first line on. A blank line opens
    // another record only when the current one has entries, so leading or repeated blank lines add
    // no empty records.
    std::vector<Record> records(1);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            continue;
        if (line.empty()) {
            if (!records.back().empty())
                records.emplace_back();
            continue;
        }
        // The split is at the first " = ", three characters long: "set = 512" stores "512" under
        // "set". A name repeated within a record overwrites the earlier value.
        std::size_t const eq = line.find(" = ");
        EXPECT_NE(eq, std::string::npos) << line;
        if (eq != std::string::npos)
            records.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // A blank line after the last record leaves an empty one behind, and so does a file without
    // entries, which then yields an empty vector.
    if (records.back().empty())
        records.pop_back();
    return records;
}

// The key spaces of the file, by their names there, and the kind of their keys' texts.
constexpr char const *space_names[] = {"box", "batched", "batched-v1"};
constexpr value_kind space_kinds[] = {value_kind::secret, value_kind::batched_secret, value_kind::batched_secret_v1};
constexpr std::size_t num_spaces = 3;

template <class S> void check_vector(Record const &r, std::size_t space)
{
    std::string const &sk = r.at("secret-key"), &pk = r.at("public-key"), &other = r.at("other-public-key"),
                      &z = r.at("shared-secret");
    private_key_t<S> priv;
    batched_private_key_t<S> batched_priv;
    batched_private_key_v1_t<S> v1_priv;
    bool const batched = space != 0;
    ASSERT_TRUE(!batched || has_batched_keyspace<S>);
    public_key_t<S> want_pub, their_pub, want_shared;
    text_error err;
    text_value where;
    // Every secret kind is asked for: the text's length must tell its record.
    ASSERT_TRUE(find_text(&where, &err, secret_kinds, text_set_index<S>, sk.data(), sk.size()));
    ASSERT_EQ(where.kind, space_kinds[space]);
    if (space == 1)
        text_bytes(batched_priv.e, &where, sk.data());
    else if (space == 2)
        text_bytes(v1_priv.e, &where, sk.data());
    else
        text_bytes(priv.e, &where, sk.data());
    ASSERT_TRUE(parse_element<S>(&want_pub, &err, value_kind::pubkey, pk.data(), pk.size()));
    ASSERT_TRUE(parse_element<S>(&their_pub, &err, value_kind::pubkey, other.data(), other.size()));
    ASSERT_TRUE(parse_element<S>(&want_shared, &err, value_kind::shared, z.data(), z.size()));

    public_key_t<S> pub, shared;
    if constexpr (has_batched_keyspace<S>) {
        if (space == 1) {
            ASSERT_TRUE(csidh_ct_batched(&pub, &base_curve<S>, &batched_priv));
            ASSERT_TRUE(csidh_ct_batched(&shared, &their_pub, &batched_priv));
        } else if (space == 2) {
            ASSERT_TRUE(csidh_ct_batched(&pub, &base_curve<S>, &v1_priv));
            ASSERT_TRUE(csidh_ct_batched(&shared, &their_pub, &v1_priv));
        }
        // The batched vectors were made by the batched action: the reference's public
        // key is the independent check (in the sets where it is quick).
        if (space != 0 && set_bits<S> < 2048) {
            public_key_t<S> ref;
            ASSERT_TRUE(space == 1 ? action(&ref, &base_curve<S>, &batched_priv)
                                   : action(&ref, &base_curve<S>, &v1_priv));
            EXPECT_EQ(std::memcmp(&ref, &want_pub, sizeof ref), 0) << "the reference differs";
        }
    }
    if (!batched) {
        ASSERT_TRUE(csidh_ct(&pub, &base_curve<S>, &priv));
        ASSERT_TRUE(csidh_ct(&shared, &their_pub, &priv));
    }
    EXPECT_EQ(std::memcmp(&pub, &want_pub, sizeof pub), 0);
    EXPECT_EQ(std::memcmp(&shared, &want_shared, sizeof shared), 0);
    uint8_t key[derived_key_bytes];
    derive_key(key, &shared, &pub, &their_pub);
    char hex[2 * derived_key_bytes];
    format_hex(hex, key, sizeof key);
    EXPECT_EQ(std::string(hex, sizeof hex), r.at("derived-key"));
}

TEST(KnownAnswers, EveryVectorOfEverySetIsWhatTheLibraryComputes)
{
    std::vector<Record> const records = read_records(CSIDH_KAT_FILE);
    std::vector<int> per_set[num_spaces];
    for (std::vector<int> &v : per_set)
        v.assign(num_sets, 0);
    for (Record const &r : records) {
        SCOPED_TRACE("set " + r.at("set") + " space " + r.at("space") + " vector " + r.at("vector"));
        std::size_t space = 0;
        while (space < num_spaces && r.at("space") != space_names[space])
            ++space;
        ASSERT_LT(space, num_spaces) << "an unknown key space";
        int const bits = std::stoi(r.at("set"));
        bool const known = with_set(bits, false, [&]<class S>() {
            check_vector<S>(r, space);
            ++per_set[space][set_index<S>];
            return true;
        });
        EXPECT_TRUE(known);
    }
    for (std::size_t s = 0; s < num_sets; ++s) {
        EXPECT_GT(per_set[0][s], 0) << "no vectors of the box key space for the set " << set_names[s];
    }
    for_each_set([&]<class S>() {
        for (std::size_t space = 1; space < num_spaces; ++space)
            EXPECT_EQ(per_set[space][set_index<S>] > 0, has_batched_keyspace<S>)
                << "vectors of the " << space_names[space]
                << " key space exactly for the sets that have it: " << set_bits<S>;
    });
}

} // namespace
