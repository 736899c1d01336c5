// The parameter sets of sets.h as GoogleTest's list of types, for the typed tests
// that run on every set.
#pragma once

#include <gtest/gtest.h>

#include "sets.h"

namespace csidh_test {

template <class L> struct gtest_types;
template <class... S> struct gtest_types<csidh::set_list<S...>> {
    using type = ::testing::Types<S...>;
};

using AllSets = gtest_types<csidh::all_sets>::type;

} // namespace csidh_test
