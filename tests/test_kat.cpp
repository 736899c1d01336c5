// The published known-answer vectors (tests/vectors/kat.txt) through the library:
// each vector's typed texts parse, and the constant-time exchange gives its public
// key, its shared secret and its derived key from its private key and the other
// party's public key. Every set of the library has vectors.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "csidh_ct.h"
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
        std::size_t const eq = line.find(" = ");
        EXPECT_NE(eq, std::string::npos) << line;
        if (eq != std::string::npos)
            records.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    if (records.back().empty())
        records.pop_back();
    return records;
}

template <class S> void check_vector(Record const &r)
{
    std::string const &sk = r.at("secret-key"), &pk = r.at("public-key"), &other = r.at("other-public-key"),
                      &z = r.at("shared-secret");
    private_key_t<S> priv;
    public_key_t<S> want_pub, their_pub, want_shared;
    text_error err;
    ASSERT_TRUE(parse_private<S>(&priv, &err, sk.data(), sk.size()));
    ASSERT_TRUE(parse_element<S>(&want_pub, &err, value_kind::pubkey, pk.data(), pk.size()));
    ASSERT_TRUE(parse_element<S>(&their_pub, &err, value_kind::pubkey, other.data(), other.size()));
    ASSERT_TRUE(parse_element<S>(&want_shared, &err, value_kind::shared, z.data(), z.size()));

    public_key_t<S> pub, shared;
    ASSERT_TRUE(csidh_ct(&pub, &base_curve<S>, &priv));
    ASSERT_TRUE(csidh_ct(&shared, &their_pub, &priv));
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
    std::vector<int> per_set(num_sets, 0);
    for (Record const &r : records) {
        SCOPED_TRACE("set " + r.at("set") + " vector " + r.at("vector"));
        ASSERT_EQ(r.at("space"), "box");
        int const bits = std::stoi(r.at("set"));
        bool const known = with_set(bits, false, [&]<class S>() {
            check_vector<S>(r);
            ++per_set[set_index<S>];
            return true;
        });
        EXPECT_TRUE(known);
    }
    for (std::size_t s = 0; s < num_sets; ++s)
        EXPECT_GT(per_set[s], 0) << "no vectors for the set " << set_names[s];
}

} // namespace
