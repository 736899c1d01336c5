// The one list of the parameter sets (params.h), in the order every interface shows
// them, and the dispatch from a set's name to its type. A set is named by the
// bit size it is known by (512, 1024, …): the size of its prime p rounded up to a
// multiple of 256, derived here and checked below.
//
// Everything that enumerates the sets (the C interface, the key tool, the tests,
// the benchmarks) goes through this list, so that a new set is a table in
// params.h and one entry here.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "constants.h"
#include "params.h"

namespace csidh {

template <class... S> struct set_list {
    static constexpr std::size_t size = sizeof...(S);
};

using all_sets = set_list<params512, params1024, params1792, params2048, params4096>;

// The same list for explicit instantiations and declarations: X(S) for each set S,
// in the order of all_sets (checked below).
#define CSIDH_FOR_EACH_SET(X) X(params512) X(params1024) X(params1792) X(params2048) X(params4096)

// The sets that have a batched key space (csidh_ct_batched.h): every set.
#define CSIDH_FOR_EACH_BATCHED_SET(X) CSIDH_FOR_EACH_SET(X)

inline constexpr std::size_t num_sets = all_sets::size;

// The name of set S: the bits of p rounded up to a multiple of 256.
template <class S> inline constexpr int set_bits = static_cast<int>((set_traits<S>::pbits + 255) / 256 * 256);

namespace detail {

template <class S, class... T> constexpr std::size_t index_in(set_list<T...>)
{
    std::size_t i = 0, found = sizeof...(T);
    ((std::is_same_v<S, T> ? (found = i, ++i) : ++i), ...);
    return found;
}

// The decimal digits of v > 0 and a terminating zero.
template <int V> constexpr std::array<char, 12> decimal()
{
    std::array<char, 12> s{};
    int digits = 0;
    for (int v = V; v > 0; v /= 10)
        ++digits;
    int v = V;
    for (int i = digits; i-- > 0; v /= 10)
        s[static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
    return s;
}

template <class S> inline constexpr std::array<char, 12> name_text = decimal<set_bits<S>>();

template <class... S> constexpr std::array<char const *, sizeof...(S)> names_of(set_list<S...>)
{
    return {name_text<S>.data()...};
}

template <class... S> constexpr std::array<int, sizeof...(S)> bits_of(set_list<S...>)
{
    return {set_bits<S>...};
}

template <class R, class F, class... S> R dispatch_bits(set_list<S...>, int bits, R none, F &f)
{
    R r = none;
    (void)((set_bits<S> == bits ? (r = f.template operator()<S>(), true) : false) || ...);
    return r;
}

template <class R, class F, class... S> R dispatch_index(set_list<S...>, std::size_t index, R none, F &f)
{
    R r = none;
    std::size_t i = 0;
    (void)((i++ == index ? (r = f.template operator()<S>(), true) : false) || ...);
    return r;
}

template <class F, class... S> constexpr void each(set_list<S...>, F &f)
{
    (f.template operator()<S>(), ...);
}

} // namespace detail

// The position of S in all_sets (num_sets for a type that is not listed).
template <class S> inline constexpr std::size_t set_index = detail::index_in<S>(all_sets{});

// The names as numbers and as text ("512", …), by position in all_sets.
inline constexpr std::array<int, num_sets> set_bits_list = detail::bits_of(all_sets{});
inline constexpr std::array<char const *, num_sets> set_names = detail::names_of(all_sets{});

// Returns f.template operator()<S>() for the set S named bits, or none when no set
// has that name. Every instantiation of f must return a type convertible to R.
template <class R, class F> R with_set(int bits, R none, F f)
{
    return detail::dispatch_bits(all_sets{}, bits, none, f);
}

// As with_set, for the set at position index of all_sets; none past the end.
template <class R, class F> R with_set_at(std::size_t index, R none, F f)
{
    return detail::dispatch_index(all_sets{}, index, none, f);
}

// Calls f.template operator()<S>() for each set S in the order of all_sets.
template <class F> constexpr void for_each_set(F f)
{
    detail::each(all_sets{}, f);
}

namespace detail {
template <class... S> constexpr bool names_distinct(set_list<S...>)
{
    std::array<int, sizeof...(S)> const b = {set_bits<S>...};
    for (std::size_t i = 0; i < b.size(); ++i)
        for (std::size_t j = i + 1; j < b.size(); ++j)
            if (b[i] == b[j])
                return false;
    return true;
}
} // namespace detail

static_assert(detail::names_distinct(all_sets{}), "two sets would have the same name");

namespace detail {
#define CSIDH_DETAIL_SET_INDEX(S) set_index<S>,
inline constexpr std::size_t macro_order[] = {CSIDH_FOR_EACH_SET(CSIDH_DETAIL_SET_INDEX)};
#undef CSIDH_DETAIL_SET_INDEX
constexpr bool macro_matches_list()
{
    if (std::size(macro_order) != num_sets)
        return false;
    for (std::size_t i = 0; i < num_sets; ++i)
        if (macro_order[i] != i)
            return false;
    return true;
}
} // namespace detail
static_assert(detail::macro_matches_list(), "CSIDH_FOR_EACH_SET lists all_sets in its order");
static_assert(set_bits<params512> == 512 && set_bits<params1024> == 1024 && set_bits<params1792> == 1792 &&
              set_bits<params2048> == 2048 && set_bits<params4096> == 4096);
static_assert(set_index<params512> == 0 && set_index<params1792> == 2);

} // namespace csidh
