// Linked into every gtest program: a run in which tests skipped themselves
// and none failed ends with one marker line, which ctest reads to show the
// program as skipped (tix_gtest). A run with a failure never prints it, so a
// skip never hides a failure.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SkipReport : public ::testing::EmptyTestEventListener {
  public:
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (unit.skipped_test_count() > 0 && unit.Passed()) {
            std::printf("[ TIX SKIP ] %d of %d tests skipped, none failed\n", unit.skipped_test_count(),
                        unit.total_test_count());
            std::fflush(stdout);
        }
    }
};

const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
    return true;
}();

}  // namespace
