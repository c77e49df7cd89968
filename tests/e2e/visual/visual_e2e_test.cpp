#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "tix/testsupport/text.h"

namespace {

using tix::e2e::Bin;
using tix::e2e::ProcessOptions;
using tix::e2e::RunProgram;

using tix::testsupport::Lines;

// The three numbers of the matrix row printed under a title, row r.
std::vector<double> Row(const std::vector<std::string>& lines, const std::string& title, std::size_t r) {
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i] == title) {
            double a = 0, b = 0, c = 0;
            if (std::sscanf(lines[i + 1 + r].c_str(), " [%lf %lf %lf]", &a, &b, &c) == 3) {
                return {a, b, c};
            }
        }
    }
    ADD_FAILURE() << "no matrix " << title;
    return {0, 0, 0};
}

TEST(VisualDemo, MathAndRateLimitedReports) {
    ProcessOptions opts;
    opts.argv = {Bin("viz_demo")};
    opts.unsetEnv = {"TIX_LOG_LEVEL", "TIX_LOG_FILE"};
    auto res = RunProgram(opts, 90000);
    ASSERT_EQ(res.status, 0) << res.out << res.err;
    const auto out = Lines(res.out);

    // Euler angles back from the rotation matrix.
    EXPECT_NE(res.out.find("euler back: roll=0.100000 pitch=-0.400000 yaw=2.500000\n"), std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find("rotation determinant: 1.000000\n"), std::string::npos);
    // The inverse times the matrix is the identity.
    for (std::size_t r = 0; r < 3; ++r) {
        auto row = Row(out, "inverse times matrix:", r);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(row[c], r == c ? 1.0 : 0.0, 1e-6);
        }
    }
    // Diagonalising the symmetric matrix gives it back from its parts.
    const double sym[3][3] = {{4, 1, -2}, {1, 2, 0}, {-2, 0, 3}};
    for (std::size_t r = 0; r < 3; ++r) {
        auto back = Row(out, "eigenvectors * diagonal * eigenvectors^-1:", r);
        auto diag = Row(out, "diagonalized symmetric:", r);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(back[c], sym[r][c], 1e-5);
            if (c != r) {
                EXPECT_EQ(diag[c], 0.0);
            }
        }
    }
    // The z-rotation: eigenvalue 1 and the 2x2 block of the pair +-i.
    std::string zdiag;
    for (std::size_t r = 0; r < 3; ++r) {
        auto row = Row(out, "diagonalized z-rotation:", r);
        for (double x : row) {
            zdiag += std::to_string(static_cast<int>(x < 0 ? x - 0.5 : x + 0.5)) + " ";
        }
    }
    EXPECT_TRUE(zdiag == "1 0 0 0 0 1 0 -1 0 " || zdiag == "1 0 0 0 0 -1 0 1 0 " ||
                zdiag == "0 1 0 -1 0 0 0 0 1 " || zdiag == "0 -1 0 1 0 0 0 0 1 ")
        << zdiag;
    for (std::size_t r = 0; r < 3; ++r) {
        auto row = Row(out, "inverse of the zero matrix:", r);
        EXPECT_EQ(row[r], 1.0);
    }
    EXPECT_NE(res.out.find("row -1: (0.000000, 0.000000, 0.000000)\n"), std::string::npos);
    EXPECT_NE(res.out.find("zero divisions: 12, vector still (1.000000, 2.000000, 3.000000)\n"),
              std::string::npos);
    // Standard output carries no log record.
    EXPECT_EQ(res.out.find("VIZ"), std::string::npos);
    EXPECT_EQ(res.out.find("can't be zero"), std::string::npos);

    // Standard error: nine reports of the twelve divisions, then one with the
    // count of the window (twelve plus the one after it).
    const std::regex report(
        R"(VIZ \[E\] \[vizlog_unit\.cpp:\d+ Logger\] vector3_unit\.cpp-operator/=-(\d+): The divisor can't be zero(<\d+>)?$)");
    std::vector<std::string> suffixes;
    std::string line;
    for (const auto& l : Lines(res.err)) {
        std::smatch m;
        if (std::regex_search(l, m, report)) {
            if (line.empty()) {
                line = m[1];
            }
            EXPECT_EQ(m[1], line) << l;
            suffixes.push_back(m[2]);
        }
    }
    ASSERT_EQ(suffixes.size(), 10u) << res.err;
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(suffixes[i], "");
    }
    EXPECT_EQ(suffixes[9], "<13>");
    EXPECT_NE(res.err.find("] matrix3_unit.cpp-Inverse-"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find(": The divisor can't be zero\n"), std::string::npos);
    EXPECT_NE(res.err.find("] matrix3_unit.cpp-GetRow-"), std::string::npos) << res.err;
}

}  // namespace
