// Names of table-driven cases: each case record carries a `name` that is a
// valid test name, so that CTest, `ctest -R` and the timing history see the
// same stable name on every build.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zbhevc_test {

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// How GoogleTest prints a case (test listings show GetParam()); a case type
// opts in with `void PrintTo(const X& c, std::ostream* os) { print_case_name(c, os); }`.
template <class Case>
void print_case_name(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace zbhevc_test
