// Rate control over long clips and larger pictures: the average bit rate
// within 5 % of the target and the buffer of the maximum bit rate never
// empty, at several targets, with and without a maximum above the target.
#include <gtest/gtest.h>

#include "support/rate_accuracy.h"

namespace zbhevc_test {
namespace {

class RateAccuracyFull : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(RateAccuracyFull, AverageBitRateFollowsTheTargetAndTheBufferNeverUnderflows) {
  EXPECT_EQ(check_rate_accuracy(GetParam(), 4, 1), "");
}

using C = ClipContent;
// An I picture every second or two.
constexpr const char* kGopP = "IPPPPPPPPPPPPPPPPPPPPPPPP";
constexpr const char* kGopB = "IBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBPBBP";
const AccuracyCase kCases[] = {
    {.content = C::kTestsrc2,
     .width = 264,
     .height = 200,
     .frames = 1000,
     .pattern = kGopP,
     .bit_rate = 400000,
     .max_bit_rate = 600000},
    {.content = C::kTestsrc2,
     .width = 640,
     .height = 360,
     .frames = 500,
     .pattern = kGopB,
     .bit_rate = 1000000,
     .max_bit_rate = 0},
    {.content = C::kTestsrc2,
     .width = 640,
     .height = 360,
     .frames = 500,
     .pattern = kGopB,
     .bit_rate = 500000,
     .max_bit_rate = 500000},
    {.content = C::kMandelbrot,
     .width = 1280,
     .height = 720,
     .frames = 300,
     .pattern = "IBBBP",
     .bit_rate = 2000000,
     .max_bit_rate = 2000000},
    {.content = C::kMoving,
     .width = 720,
     .height = 480,
     .frames = 750,
     .pattern = kGopB,
     .bit_rate = 800000,
     .max_bit_rate = 1200000},
};
INSTANTIATE_TEST_SUITE_P(Long, RateAccuracyFull, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccuracyCase>& i) { return accuracy_name(i.param); });

}  // namespace
}  // namespace zbhevc_test
