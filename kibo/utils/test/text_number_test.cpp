/*
 * Pins down the text, number and series helpers of Utils and the job name check of AcpuCommon
 * through return values, output arguments and exact standard error text. Several tests walk a
 * table of cases in one loop. Many output arguments start with a marker value, which shows whether
 * a helper appends, overwrites or leaves its target alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "kibo/utils/acpu_common.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace {

using Strings = std::vector<std::string>;

TEST(KiboText, SplitDropsEmptyPiecesAndAppends) {
    struct Case {
        std::string text, delimiter;
        Strings expected;
    } cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"  12   34 ", " ", {"12", "34"}},
        {"a--b----c", "--", {"a", "b", "c"}},
        {"x.y", ".", {"x", "y"}},
    };
    for (const auto& c : cases) {
        // Split must append and not clear: the entry put in first has to survive in front of the
        // new pieces, even when the text yields none.
        Strings out{"kept"};
        Utils::Split(c.text, c.delimiter, out);
        Strings expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected) << "text '" << c.text << "'";
    }
}

TEST(KiboText, SplitByRegexKeepsOnlyNonEmptyPieces) {
    // The pattern matches a whole run of blanks. Text that begins with blanks would still give a
    // plain regex token split an empty first piece, so the first row checks that it is dropped.
    const std::regex ws("\\s+");
    struct Case {
        std::string text;
        Strings expected;
    } cases[] = {
        {"  1 root      20   0  168m S  0.3 systemd",
         {"1", "root", "20", "0", "168m", "S", "0.3", "systemd"}},
        {"a\t\tb", {"a", "b"}},
        {"", {}},
        {"   ", {}},
        {"single", {"single"}},
    };
    for (const auto& c : cases) {
        Strings out;
        Utils::SplitByRegex(c.text, ws, out);
        EXPECT_EQ(out, c.expected) << "text '" << c.text << "'";
    }
}

TEST(KiboText, TrimSqueezeReplaceFind) {
    // Only spaces are trimmed. The last space goes, then the tab stops the trimming, so the space
    // before the tab and the two inner spaces stay.
    std::string t = "  a  b \t ";
    Utils::Trim(t);
    EXPECT_EQ(t, "a  b \t");
    t = "    ";
    Utils::Trim(t);
    EXPECT_EQ(t, "");
    t = "   a    b  c   ";
    Utils::SqueezeSpaces(t);
    EXPECT_EQ(t, "a b c");

    // The first replacement turns aab into ab, which is a new match and becomes b. A single pass
    // from left to right would end with ab.
    EXPECT_EQ(Utils::ReplaceAll("aab", "ab", "b"), "b");  // rescans from the start
    EXPECT_EQ(Utils::ReplaceAll("a/b/c", "/", "_"), "a_b_c");
    EXPECT_EQ(Utils::ReplaceAll("aaa", "a", "aa"),
              "aaaaaa");  // ends although the replacement holds the pattern

    // Occurrences count from 1 and the result is an offset: the commas sit at 0 and 2, so the
    // second gives 2, and a missing third gives the largest 64-bit value. A result of 0 is
    // ambiguous, since a count of 0 and an empty pattern return it as well as a match at the
    // start.
    EXPECT_EQ(Utils::FindNthOccurrence(",a,b", ",", 2), 2U);
    EXPECT_EQ(Utils::FindNthOccurrence(",a,b", ",", 3), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(Utils::FindNthOccurrence(",a,b", ",", 0), 0U);
    EXPECT_EQ(Utils::FindNthOccurrence("aaa", "aa", 2), 1U);  // next search starts one past the previous hit
    EXPECT_EQ(Utils::FindNthOccurrence("abc", "", 2), 0U);

    EXPECT_TRUE(Utils::EqualsIgnoreCase("CpuCollector", "cPUcOLLECTOR"));
    EXPECT_TRUE(Utils::EqualsIgnoreCase("", ""));
    EXPECT_FALSE(Utils::EqualsIgnoreCase("abc", "abcd"));
}

TEST(KiboNumber, DigitAndNumberTests) {
    // Line ends after the digits are tolerated, but a blank between digits is not.
    EXPECT_TRUE(Utils::IsDigits("123\n"));
    EXPECT_TRUE(Utils::IsDigits("7\r\n"));
    EXPECT_FALSE(Utils::IsDigits(""));
    EXPECT_FALSE(Utils::IsDigits("12 34"));
    EXPECT_TRUE(Utils::IsNumber("12.5"));
    EXPECT_TRUE(Utils::IsNumber("7"));
    // A lone point passes, so a true result does not promise that the text holds a digit. Signs
    // and exponents are refused, although StrToDouble reads both.
    EXPECT_TRUE(Utils::IsNumber("."));
    EXPECT_FALSE(Utils::IsNumber("1.2.3"));
    EXPECT_FALSE(Utils::IsNumber("-1"));
    EXPECT_FALSE(Utils::IsNumber("1e5"));
    EXPECT_FALSE(Utils::IsNumber(""));
}

// Leading blanks and trailing text are accepted, while a sign is refused as out of range, even in
// +5. The largest accepted value is 4294967295; one more no longer fits in 32 bits.
TEST(KiboNumber, ConversionsReportAndKeepTheValue) {
    struct Case {
        std::string text;
        bool ok;
        std::uint32_t value;
        const char* message;
    } cases[] = {
        {"42", true, 42, ""},
        {"  42abc", true, 42, ""},
        {"4294967295", true, 4294967295U, ""},
        {"4294967296", false, 7, "[Utils] Out of range\n"},
        {"-1", false, 7, "[Utils] Out of range\n"},
        {" +5", false, 7, "[Utils] Out of range\n"},
        {"abc", false, 7, "[Utils] Invalid argument\n"},
        {"", false, 7, "[Utils] Invalid argument\n"},
        {"99999999999999999999999", false, 7, "[Utils] Out of range\n"},
    };
    for (const auto& c : cases) {
        // A failing row expects this 7 back, which proves that a refused text leaves the caller's
        // value untouched.
        std::uint32_t v = 7;
        // GoogleTest allows one standard error capture at a time, so each must be read back before
        // the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Utils::StrToUint(c.text, v), c.ok) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    std::uint64_t v64 = 1;
    EXPECT_TRUE(Utils::StrToUint64("18446744073709551615", v64));
    EXPECT_EQ(v64, std::numeric_limits<std::uint64_t>::max());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::StrToUint64("-1", v64));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Utils] Out of range\n");

    double d = 0.5;
    EXPECT_TRUE(Utils::StrToDouble(" -2.5e3x", d));
    EXPECT_DOUBLE_EQ(d, -2500.0);
    // Both failures share one capture, so the expected text also fixes the order of their
    // messages.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Utils::StrToDouble("1e999", d));
    EXPECT_FALSE(Utils::StrToDouble("x", d));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Utils] Out of range\n[Utils] Invalid argument\n");
    EXPECT_DOUBLE_EQ(d, -2500.0);

    std::string s;
    Utils::FloatToString(s, 2, 12.3456f);
    EXPECT_EQ(s, "12.35");
    // 2.5 is exact in binary, so this is a true tie and goes to the even digit: 2 and not 3.
    Utils::FloatToString(s, 0, 2.5f);
    EXPECT_EQ(s, "2");
}

TEST(KiboSeries, PeaksAndTroughsWithPlateaus) {
    using Idx = std::vector<std::uint32_t>;
    struct Case {
        std::vector<double> series;
        double reference, factor;
        Idx peaks, troughs;
    } cases[] = {
        {{1, 3, 3, 3, 1}, 2, 1, {2}, {}},
        {{1, 3, 3}, 2, 1, {}, {}},                         // a plateau to the end is no peak
        {{5, 1, 5}, 2, 1, {}, {1}},                        // the first and last values are no peaks
        {{5, 1, 1, 5}, 2, 1, {}, {1}},                     // middle of a flat bottom, rounded down
        {{0, 4, 0, 1, 0, 6, 6, 0}, 2, 1, {1, 5}, {2, 4}},  // 1 at index 3 is below the reference
        {{0, 4, 0}, 2, 2, {}, {}},                         // 4 is not strictly above 2 * 2
        {{7}, 0, 1, {}, {}},
        {{}, 0, 1, {}, {}},
    };
    // A plateau is reported once, at its middle index rounded down: threes at 1 to 3 give 2, sixes
    // at 5 and 6 give 5. A peak must lie strictly above reference times factor.
    for (const auto& c : cases) {
        Idx peaks{99}, troughs{99};
        Utils::FindPeaks(c.series, c.reference, peaks, c.factor);
        Utils::FindTroughs(c.series, c.reference, troughs, c.factor);
        Idx ep{99}, et{99};
        ep.insert(ep.end(), c.peaks.begin(), c.peaks.end());
        et.insert(et.end(), c.troughs.begin(), c.troughs.end());
        EXPECT_EQ(peaks, ep);
        EXPECT_EQ(troughs, et);
    }
    // Starting from 1 shows that an empty series writes zeros and does not just leave the
    // arguments as they were.
    double mx = 1, mn = 1, avg = 1;
    Utils::CalcMaxMinAvg({}, mx, mn, avg);
    EXPECT_EQ(mx + mn + avg, 0.0);
    Utils::CalcMaxMinAvg({2, -1, 5}, mx, mn, avg);
    EXPECT_EQ(mx, 5.0);
    EXPECT_EQ(mn, -1.0);
    EXPECT_DOUBLE_EQ(avg, 2.0);
    Utils::CalcAverage({}, avg);
    EXPECT_EQ(avg, 0.0);
}

TEST(KiboSeries, CompareByValueDescBreaksTiesByName) {
    // No two entries agree in both value and name, so the expected order is the only valid one,
    // although std::sort does not keep equal elements in place. The empty name comes first among
    // the ties at 1.
    std::vector<std::pair<std::string, double>> v{{"b", 1}, {"ab", 3}, {"a", 1}, {"c", 3}, {"", 1}};
    std::sort(v.begin(), v.end(), Utils::CompareByValueDesc);
    std::vector<std::pair<std::string, double>> expected{{"ab", 3}, {"c", 3}, {"", 1}, {"a", 1}, {"b", 1}};
    EXPECT_EQ(v, expected);
}

TEST(KiboText, EscapeShellCharsAndQuoting) {
    std::string out = "old";
    // Unlike Split, this replaces the old content. Line ends are dropped, while spaces and both
    // kinds of quote pass unchanged, so the result can still form several shell words.
    Utils::EscapeShellChars(out, "f(x)\n$HOME 'q' \"d\"\r#&;,\\|*?~<>^[]{}`!");
    EXPECT_EQ(out, "f\\(x\\)\\$HOME 'q' \"d\"\\#\\&\\;\\,\\\\\\|\\*\\?\\~\\<\\>\\^\\[\\]\\{\\}\\`\\!");

    EXPECT_EQ(Utils::QuoteShellWord("wardend"), "wardend");
    EXPECT_EQ(Utils::QuoteShellWord("my proc"), "'my proc'");
    // A backslash has no effect inside single quotes, so the quoting closes, adds an escaped quote
    // and opens again. An empty word needs its pair of quotes, or the argument would vanish from
    // the command line.
    EXPECT_EQ(Utils::QuoteShellWord("it's"), "'it'\\''s'");
    EXPECT_EQ(Utils::QuoteShellWord("$(rm -rf /)"), "'$(rm -rf /)'");
    EXPECT_EQ(Utils::QuoteShellWord(""), "''");
}

TEST(KiboText, AcpuJobNames) {
    // One flags object serves all three calls because accepted names accumulate: event must still
    // be set after a refused name and after abnormal.
    AcpuJobFlags flags;
    EXPECT_TRUE(AcpuCommon::CheckJobName("event", flags));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AcpuCommon::CheckJobName("Core", flags));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AcpuCommon] Illegal job name: Core\n");
    EXPECT_TRUE(AcpuCommon::CheckJobName("abnormal", flags));
    EXPECT_FALSE(flags.core);
    EXPECT_TRUE(flags.event);
    EXPECT_TRUE(flags.abnormal);
}

}  // namespace
}  // namespace kibo
