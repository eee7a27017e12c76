// The whole conformance matrix (see conformance_test.cpp), under the CTest
// label conformance_full, which tools/test.sh leaves out; README.md says how
// to run it.
#include <gtest/gtest.h>

#include "support/conformance_matrix.h"

namespace zbhevc_test {
namespace {

class ConformanceFull : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(ConformanceFull, EveryDecoderGivesTheReconstruction) { EXPECT_EQ(run_conformance_case(GetParam()), ""); }

INSTANTIATE_TEST_SUITE_P(Matrix, ConformanceFull, ::testing::ValuesIn(full_conformance_matrix()),
                         [](const ::testing::TestParamInfo<ConformanceCase>& i) { return case_name(i.param); });

}  // namespace
}  // namespace zbhevc_test
