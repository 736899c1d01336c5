// The √élu planner (isog_plan.h) against the library built with field-operation
// counters: for every degree of every set and every number of points of one pass, the
// multiplications that the planner's cost model predicts for the split it chooses are
// the multiplications and squarings that isogeny_sqrt_velu makes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "fp.h"
#include "isog.h"
#include "isog_plan.h"
#include "mont.h"
#include "set_types.h"
#include "test_util.h"

#ifndef CSIDH_COUNT_OPS
#error "test_isog_plan links the counting copy of the library (csidh_lib_counted)"
#endif

using namespace csidh;
using namespace csidh::isog_detail;

namespace {

template <class S> class IsogPlan : public testing::Test {
};
TYPED_TEST_SUITE(IsogPlan, csidh_test::AllSets, csidh_test::set_name);

// The formulas are branch-free in the values (isog.h): which operations they make
// depends on the degree and the number of points alone, so any points serve as the
// kernel generator and the images.
TYPED_TEST(IsogPlan, PredictedMultiplicationsAreTheCountedOnesForEveryDegree)
{
    using S = TypeParam;
    std::size_t tree_cases = 0, direct_cases = 0;
    for (std::size_t i = 0; i < set_traits<S>::key_primes; ++i) {
        uint32_t const ell = S::primes[i];
        for (std::size_t m = 0; m <= velu_batch; ++m) {
            bsgs_sizes const z = bsgs_sizes_of<S>(ell, m);
            uint64_t const predicted =
                bsgs_shared_cost(ell, z.b, z.bp, z.tree) + m * bsgs_point_cost(ell, z.b, z.bp, z.tree);
            (z.tree ? tree_cases : direct_cases) += z.b > 0 ? 1 : 0;

            proj_t<S> A, K, P[velu_batch];
            fp_set(&A.x, 6);
            fp_set(&A.z, 1);
            fp_set(&K.x, 5);
            fp_set(&K.z, 1);
            for (std::size_t k = 0; k < m; ++k) {
                fp_set(&P[k].x, 7 + k);
                fp_set(&P[k].z, 1);
            }
            fp_counts = {};
            isogeny_sqrt_velu(&A, P, m, &K, ell);
            fp_op_counts const c = fp_counts;
            EXPECT_EQ(c.mul + c.sq, predicted) << "degree " << ell << ", " << m << " points, b = " << z.b
                                               << ", b' = " << z.bp << (z.tree ? ", by the tree" : ", directly");
            EXPECT_EQ(c.inv + c.issquare, 0u) << "degree " << ell << ", " << m << " points";
        }
    }
    // Both ways to the resultants are among the set's choices, so both cost models are checked.
    EXPECT_GT(tree_cases, 0u);
    EXPECT_GT(direct_cases, 0u);
}

} // namespace
