// The printing rules of the event commands that live traffic rarely shows:
// hz column widths and number cuts, latency table widths and padding, info
// block lines and the uniqueness rule of show.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "tix/shell/tix_command.h"
#include "tix/shell/tixevent/tix_event_live_cmds.h"
#include "tix/shell/tixevent/tix_event_query_cmds.h"

namespace {

using namespace tix::tixevent;

// Builds a row that counts as healthy: subscribed, with its subscription created. Tests then clear
// a single flag or pass zeros to get one particular warning. The uuid "7" is the one seen in the
// expected warnings.
EventHzInfo Row(double rate, double minDelta, std::uint32_t window) {
    EventHzInfo info;
    info.rate_ = rate;
    info.minDelta_ = minDelta;
    info.maxDelta_ = 0.25;
    info.stdDev_ = 0.0;
    info.window_ = window;
    info.isSubscribed_ = true;
    info.isSubCreated_ = true;
    info.uuid_ = "7";
    return info;
}

TEST(EventHz, TableWidthsCutsAndWarnings) {
    EventHzInfo offline = Row(0, 0, 0);
    offline.isSubscribed_ = false;
    EventHzInfo failed = Row(0, 0, 0);
    failed.isSubCreated_ = false;
    // The last three rows must give a warning and stay out of the table. The offline and failed
    // rows also have a zero rate and window, so the expected texts show that the two flags take
    // precedence over the "no new messages" case.
    const TixEventHZCmd::HzList list = {{"/a", Row(1234567.891, 0.5, 3)},
                                        {"/abcdefgh", Row(10.0, 0.1, 12)},
                                        {"/off", offline},
                                        {"/bad", failed},
                                        {"/idle", Row(0, 0, 0)}};
    testing::internal::CaptureStdout();
    TixEventHZCmd::PrintEventHZCallback(list, TixeventHzType::HZ_RESULT);
    const std::string out = testing::internal::GetCapturedStdout();
    // The event column is the longest name plus two, here 9 + 2 = 11, and the six others are 12
    // wide, so the underline has 83 characters. Numbers are cut to 11 characters to keep a space
    // before the next column: 1234567.891000 becomes 1234567.891.
    const std::string header =
        "event      uuid        rate        min_delta   max_delta   std_dev     window      ";
    EXPECT_EQ(out,
              "[WARNING]: Event: '/off' not published.[uuid=7]\n\n"
              "[WARNING]: Event: '/bad' hz failed.[uuid=7]\n\n"
              "[INFO]: Event: '/idle' no new messages.[uuid=7]\n\n" +
                  header + "\n" + std::string(header.size(), '=') +
                  "\n"
                  "/a         7           1234567.891 0.500000s   0.250000s   0.000000s   3           \n"
                  "/abcdefgh  7           10.000000   0.100000s   0.250000s   0.000000s   12          \n\n");

    testing::internal::CaptureStdout();
    // With a two-character name, the heading "event" sets the width instead: 5 + 2 = 7.
    TixEventHZCmd::PrintEventHZCallback({{"/a", Row(1, 1, 1)}}, TixeventHzType::HZ_RESULT);
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 7), "event  ") << "a column of at least 5";

    testing::internal::CaptureStdout();
    // When no row is left for the table, its heading and underline are not printed either.
    TixEventHZCmd::PrintEventHZCallback({{"/off", offline}}, TixeventHzType::HZ_RESULT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WARNING]: Event: '/off' not published.[uuid=7]\n\n");

    testing::internal::CaptureStdout();
    // 5001 is the first width above the limit. The warning is then the whole output, with no table
    // heading after it.
    TixEventHZCmd::PrintEventHZInfo({}, 5001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[WARNING]: Event name length should not be less than \"event\", or greater than 5000.\n");
}

// A failed subscription prints its warning in place of the table.
TEST(EventHz, SubscriptionWarnings) {
    // This row is healthy and would print a table under HZ_RESULT, so its absence below is due to
    // the type alone.
    const TixEventHZCmd::HzList list = {{"/a", Row(10.0, 0.1, 12)}};
    const struct {
        TixeventHzType type;
        std::string out;
    } table[] = {
        {TixeventHzType::NO_SOMEIP_NETWORK,
         "[WARNING]: No SOME/IP network specified, so SOME/IP event frequency will not be calculated!\n"},
        {TixeventHzType::SOMEIP_SUB_FAILED,
         "[WARNING]: SOME/IP event hz failed! Maybe SOME/IP network is wrong!\n"},
        {TixeventHzType::DDS_SUB_FAILED,
         "[WARNING]: DDS event hz failed! Maybe DDS network IP is wrong or DP Adapter initialization "
         "failed!\n"},
    };
    for (const auto& row : table) {
        testing::internal::CaptureStdout();
        TixEventHZCmd::PrintEventHZCallback(list, row.type);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out) << static_cast<int>(row.type);
    }
}

// Covers the two latency tables, the zero padding of time fields and the limits of the window
// argument.
TEST(EventLatency, TableWidthsAndPadding) {
    const TixEventLatencyCmd cmd;
    EventLatencyStatus status;
    status.pubName_ = "pub";
    status.pubMode_ = tix::wardend::LatencyMode::LATENCY_ON;
    // The longest name has 14 characters, which gives a first column of 14 + 2 = 16 in both the
    // publisher and the subscriber table. With the 13 characters of "LatencyStatus" that makes the
    // underline of 29.
    status.subModes_["subscriber_14c"] = tix::wardend::LatencyMode::LATENCY_OFF;
    // A subscriber with an empty name must not get a line, as the expected text lists only
    // subscriber_14c.
    status.subModes_[""] = tix::wardend::LatencyMode::LATENCY_ON;
    testing::internal::CaptureStdout();
    cmd.PrintLatencyStatus(status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "publisher       LatencyStatus\n" +
                                                          std::string(29, '=') +
                                                          "\n"
                                                          "pub             Enable      \n\n"
                                                          "subscriber      LatencyStatus\n" +
                                                          std::string(29, '=') +
                                                          "\n"
                                                          "subscriber_14c  Disable     \n");

    TixEventLatencyCmd::ResultMap results;
    // The initialiser order is average, maximum, minimum, in nanoseconds, while the table prints
    // the minimum before the maximum. So 1500000 shows as 1.500000 ms and the last value, 1000, as
    // 0.001000 in the second number column.
    results["s"] = tix::wardend::LatencyResult{1500000U, 3000000U, 1000U};
    testing::internal::CaptureStdout();
    // The window is passed as text and printed as it stands. The underline is 12 for the
    // subscriber column plus four columns of 15, which is 72.
    cmd.PrintLatencyResult(results, "2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "subscriber  average(ms)    min(ms)        max(ms)        window(s)      \n" +
                  std::string(72, '=') +
                  "\n"
                  "s           1.500000       0.001000       3.000000       2              \n\n");

    // The second argument is a minimum width: 7 is filled up to "07", but 123 keeps all its digits
    // at width 2.
    EXPECT_EQ(cmd.PaddingTime(7, 2), "07");
    EXPECT_EQ(cmd.PaddingTime(2026, 4), "2026");
    EXPECT_EQ(cmd.PaddingTime(123, 2), "123");
    // 3600 is the largest window accepted. Leading zeros do not get 3601 past the limit, and
    // trailing letters are refused. The capture only keeps messages off the console, and its text
    // is dropped.
    std::uint32_t w = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(cmd.ExtractWindow("3600", w));
    EXPECT_FALSE(cmd.ExtractWindow("3601", w));
    EXPECT_FALSE(cmd.ExtractWindow("00000000000000000000003601", w));
    EXPECT_FALSE(cmd.ExtractWindow("1a", w));
    (void)testing::internal::GetCapturedStdout();
    // Still 3600 after three refused inputs, so a refusal must leave the caller's value untouched.
    EXPECT_EQ(w, 3600U);
}

TEST(EventInfo, BlockLinesDependOnBindingPluginAndDiscovery) {
    TixEventInfo dds;
    dds.eventName = "/a";
    dds.instanceShortName = "q";
    dds.uuid = "1";
    dds.networkBinding = "DDS";
    dds.ip = "10.0.0.1";
    dds.domainId = "3";
    dds.transportPlugin = "UDP|FSHM";
    dds.isFSHMMulticast = true;
    dds.fshmMulticast = "239.0.0.9";
    dds.udpMulticast = "239.0.0.8";
    dds.discoveryMulticast = {"239.255.0.2"};
    dds.publisher = "app[h]";
    // Copied from the finished dds record, so domainId and the multicast fields are still filled
    // in. Their lines are missing from the expected block because of the binding, not because the
    // data is empty.
    TixEventInfo someip = dds;
    someip.networkBinding = "SOME/IP";
    someip.publisher.clear();
    someip.subscribers = {"x[h]", "y[h]"};
    TixEventInfo plain = dds;
    // fshmMulticast keeps its value here, yet both FSHM lines disappear: the flag decides, not the
    // address. The discovery address differs from the one in dds too, and its line is absent as
    // well.
    plain.isFSHMMulticast = false;
    plain.discoveryMulticast = {"239.255.0.1"};
    testing::internal::CaptureStdout();
    // The separator stands between blocks only, with none after the last. An empty publisher or
    // subscriber list puts "None" on the heading line.
    TixEventInfoCmd::PrintEventInfo({dds, someip, plain});
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Event type:/a\n  uuid              :1\n  networkBinding    :DDS\n  ip                :10.0.0.1\n"
        "  domainId          :3\n  udpMulticast      :239.0.0.8\n  isFSHMMulticast   :true\n"
        "  fshmMulticast     :239.0.0.9\n  discoveryMulticast:239.255.0.2\n"
        "  transportPlugin   :UDP|FSHM\nPublishers:\n* app[h]\nSubscribers:None\n"
        "------\n"
        "Event type:/a\n  uuid              :1\n  networkBinding    :SOME/IP\n  ip                :10.0.0.1\n"
        "  transportPlugin   :UDP|FSHM\nPublishers:None\nSubscribers:\n* x[h]\n* y[h]\n"
        "------\n"
        "Event type:/a\n  uuid              :1\n  networkBinding    :DDS\n  ip                :10.0.0.1\n"
        "  domainId          :3\n  udpMulticast      :239.0.0.8\n"
        "  transportPlugin   :UDP|FSHM\nPublishers:\n* app[h]\nSubscribers:None\n");
}

// The list command over a fixed answer of the back-end.
class FixedList : public TixEventListCmd {
  public:
    explicit FixedList(std::vector<TixEventInfo> answer) : answer_(std::move(answer)) {}
    // Reports success without touching the event object, so ExecuteCommand goes on to the query.
    std::int32_t Init(TixEvent&) override { return 0; }
    // Notes the role that the command asked for and hands out a copy, so the stored answer stays
    // intact for another query.
    std::int32_t QueryEventList(TixEvent&, const String&, EventFilter::Type role,
                                std::vector<TixEventInfo>& out) override {
        role_ = role;
        out = answer_;
        return 0;
    }
    // Starts as PUBLISHER, so finding SUBSCRIBER later shows that the -s option reached the query.
    EventFilter::Type role_{EventFilter::Type::PUBLISHER};

  private:
    std::vector<TixEventInfo> answer_;
};

// A non-empty qualifier appears in brackets after the name, as in /a[q]; an empty one leaves the
// bare name.
TixEventInfo Named(const std::string& name, const std::string& qualifier) {
    TixEventInfo info;
    info.eventName = name;
    info.instanceShortName = qualifier;
    return info;
}

TEST(EventList, SortedNamesWithRepeatCounts) {
    // Repeats are counted on the name together with its qualifier: the three plain /b entries fold
    // into one line with 3, while /a and /a[q] stay apart. The input is unsorted so that the order
    // has to come from the command.
    FixedList list({Named("/b", ""), Named("/a", "q"), Named("/b", ""), Named("/a", ""), Named("/b", "")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.ExecuteCommand({"tixevent", "list", "-s"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Published events:\n/a\n/a[q]\n/b    | 3\n");
    EXPECT_EQ(list.role_, EventFilter::Type::SUBSCRIBER);

    FixedList empty({});
    testing::internal::CaptureStdout();
    EXPECT_EQ(empty.ExecuteCommand({"tixevent", "list"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Published events:None\n");
}

// The list's sort gives std::sort's byte order: names alike in their first
// eight bytes after the shared beginning and apart later, shorter than eight
// bytes past it, one the beginning of another, a NUL, bytes from 0x80, repeats,
// and a long list of numbered names.
TEST(EventList, BytewiseSortGivesTheOrderOfStdSort) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs, which a plain literal would cut off. Expected there is
    // "", "a", "ab", "ab\0", "ab\0\0c", "ab\x01", so a text must not tie with a longer one that
    // only adds NULs. Bytes compare as unsigned, which puts \x7f before \x80 and \xff.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/one"},
        {"/bench/ev10", "/bench/ev1", "/bench/ev", "/bench/ev2", "/bench/ev1"},
        {"/p/abcdefgh2", "/p/abcdefgh1", "/p/abcdefgh", "/p/abcdefgh10", "/p/abcdefgi"},
        {"ab"s, "ab\0"s, "ab\0\0c"s, "a"s, ""s, "ab\x01"s},
        {"/x\x80", "/x\xff", "/x\x7f", "/x", "/y"},
        {"same", "same", "same"},
        {"/a/b[i]", "/a/b", "/a/b[h]", "/a/c", "/a/b[i]"},
    };
    std::vector<std::vector<std::string>> all = cases;
    // The fixed seed makes a failure repeatable. 3000 draws from 15000 possible texts (5000
    // numbers, 3 suffixes) also bring in repeats.
    std::mt19937 random(7);
    std::vector<std::string> numbered;
    for (int i = 0; i < 3000; ++i) {
        numbered.push_back("/bench/ev" + std::to_string(random() % 5000) + "[/Unnamed_" +
                           std::to_string(random() % 3) + "]");
    }
    all.push_back(numbered);
    for (const auto& texts : all) {
        std::vector<std::string_view> sorted(texts.begin(), texts.end());
        // Copied before either sort runs, so an entry that the sort under test loses or doubles
        // shows up as a difference. The views point into the strings of all, which must stay alive
        // and unchanged meanwhile.
        std::vector<std::string_view> expected = sorted;
        std::sort(expected.begin(), expected.end());
        tix::TixSortBytewise(sorted);
        EXPECT_EQ(sorted, expected) << texts.size() << " texts, the first "
                                    << (texts.empty() ? "" : texts[0]);
    }
}

// Counts the flushes of what it is given; fails every write once told to.
class CountingBuffer : public std::streambuf {
  public:
    std::string text;
    int flushes{0};
    bool failing{false};

  protected:
    // The buffer sets up no put area, so single characters arrive here one by one while longer
    // runs go through xsputn. Returning eof tells the stream that the write failed.
    int_type overflow(int_type c) override {
        if (failing) {
            return traits_type::eof();
        }
        text += traits_type::to_char_type(c);
        return c;
    }
    // Reporting fewer characters than asked for makes the output stream set its badbit, which is
    // how a refused write becomes visible to the program.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (failing) {
            return 0;
        }
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
    // Reached when the stream is flushed. Failing flushes are counted too, and the -1 sets the
    // stream's badbit.
    int sync() override {
        ++flushes;
        return failing ? -1 : 0;
    }
};

// A long list reaches the console in one piece, every line whole; a console
// that refuses it leaves the failure on the stream.
TEST(EventList, TheListIsWrittenAtOnce) {
    std::vector<TixEventInfo> answer;
    std::string expected = "Published events:\n";
    for (int i = 0; i < 1000; ++i) {
        // Numbers from 1000 to 1999 all have four digits, so byte order equals counting order and
        // the expected text can be built with a plain loop.
        answer.push_back(Named("/e" + std::to_string(1000 + i), i % 2 == 0 ? "x" : ""));
    }
    // Index 1 is odd and so has no qualifier, which makes this an exact repeat of /e1001 and gives
    // the single "| 2" line.
    answer.push_back(Named("/e1001", ""));
    for (int i = 0; i < 1000; ++i) {
        expected +=
            "/e" + std::to_string(1000 + i) + (i % 2 == 0 ? "[x]" : "") + (i == 1 ? "    | 2" : "") + "\n";
    }
    CountingBuffer console;
    // console is a local object, so std::cout must get its old buffer back before the test ends.
    // The checks wait until after that, which keeps their failure messages out of the buffer under
    // test.
    std::streambuf* saved = std::cout.rdbuf(&console);
    FixedList list(answer);
    const auto result = list.ExecuteCommand({"tixevent", "list"});
    // Read before the second run, which may flush the same buffer again.
    const int flushes = console.flushes;
    console.failing = true;
    FixedList again(answer);
    (void)again.ExecuteCommand({"tixevent", "list"});
    // Must be read before clear() and rdbuf(saved), since both reset the stream's error state.
    const bool failed = std::cout.fail();
    std::cout.clear();
    std::cout.rdbuf(saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(console.text, expected);
    EXPECT_EQ(flushes, 1) << "one flush for the whole list";
    EXPECT_TRUE(failed) << "the refused write is not visible to the program";
}

}  // namespace
