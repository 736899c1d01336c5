// The parameter sets of sets.h as GoogleTest's lists of types, for the typed tests.
//
// AllSets is every set. TypedSets is what a suite whose cases are long at the
// post-quantum sizes runs: the sets of p below 2000 bits by default, and the larger
// ones alone in a copy of the test built with CSIDH_TEST_LARGE_SETS (labelled long,
// tests/CMakeLists.txt), so that the default run stays short.
#pragma once

#include <gtest/gtest.h>

#include "constants.h"
#include "sets.h"

namespace csidh_test {

template <class L> struct gtest_types;
template <class... S> struct gtest_types<csidh::set_list<S...>> {
    using type = ::testing::Types<S...>;
};

template <class A, class B> struct concat;
template <class... A, class... B> struct concat<csidh::set_list<A...>, csidh::set_list<B...>> {
    using type = csidh::set_list<A..., B...>;
};

// The sets of L whose p has more than 2000 bits (large) or fewer (not large).
template <bool large, class L> struct sized;
template <bool large> struct sized<large, csidh::set_list<>> {
    using type = csidh::set_list<>;
};
template <bool large, class S, class... R> struct sized<large, csidh::set_list<S, R...>> {
    using type = typename concat<
        std::conditional_t<(csidh::set_traits<S>::pbits > 2000) == large, csidh::set_list<S>, csidh::set_list<>>,
        typename sized<large, csidh::set_list<R...>>::type>::type;
};

#ifdef CSIDH_TEST_LARGE_SETS
inline constexpr bool large_sets = true;
#else
inline constexpr bool large_sets = false;
#endif

using AllSets = gtest_types<csidh::all_sets>::type;
using TypedSets = gtest_types<typename sized<large_sets, csidh::all_sets>::type>::type;

} // namespace csidh_test
