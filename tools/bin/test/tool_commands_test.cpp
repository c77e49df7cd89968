// The printing rules of the tool commands that need records no live daemon
// produces on demand: the rate table, transport plugins, the method filter of
// `type` and the result codes of the field and method calls.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tixfield/tix_field_cmd.h"
#include "tixmethod/tix_method_cmd.h"

namespace {

using tix::tixfield::FieldHzInfo;
using tix::tixfield::SampleHzInfo;
using tix::tixfield::SampleHzType;
using tix::tixfield::TixFieldHzCmd;

// std::getline yields nothing after a final newline, so "a\n" gives one line while "a\n\n" gives
// "a" and "". The blank line that closes the rate table therefore counts as a last, empty entry.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Runs print with stdout redirected and gives back what it wrote. gtest allows one stdout capture
// at a time, so print must not start another one, and calls of Printed cannot be nested.
template <typename F>
std::string Printed(F&& print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// The defaults describe a record that earns a table row: subscriber created, subscribed, and a
// window above 0. A test then changes the one value it is about. Window 0 turns the record into a
// "no new messages" line, and clearing either flag turns it into a warning.
FieldHzInfo Rate(const std::string& name, std::uint32_t window, double rate = 10.0, double minDelta = 0.1) {
    FieldHzInfo info;
    info.name_ = name;
    info.window_ = window;
    info.rate_ = rate;
    info.minDelta_ = minDelta;
    info.maxDelta_ = 0.25;
    info.stdDev_ = 0.0125;
    info.isSubscribed_ = true;
    info.isSubCreated_ = true;
    info.uuid_ = "7";
    return info;
}

// The name column takes the longest name that has a row: "/abcdefgh" with 9 characters, so header
// and rule are 9 + 74 = 83 wide. "/quiet" has window 0 and does not count. Its notice comes first
// although the record is last, because the callback prints notices while it scans and the table
// afterwards. The rate 123456.789 becomes "123456.789000" and is cut to the 11 characters
// "123456.7890".
TEST(FieldHzTable, WidthsCutsAndSkippedRecords) {
    SampleHzInfo report;
    report.hzInfos_ = {Rate("/a", 5, 123456.789, 0.5), Rate("/abcdefgh", 3), Rate("/quiet", 0)};
    const auto lines = SplitLines(Printed([&] { TixFieldHzCmd::PrintFieldHZCallback(std::move(report)); }));
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[0], "[INFO]: Field: '/quiet' no new messages.[uuid=7]");
    EXPECT_EQ(lines[1],
              "field      uuid        rate        min_delta   max_delta   std_dev     window      ");
    EXPECT_EQ(lines[1].size(), 83U);
    EXPECT_EQ(lines[2], std::string(83, '='));
    EXPECT_EQ(lines[3],
              "/a         7           123456.7890 0.500000s   0.250000s   0.012500s   5           ");
    EXPECT_EQ(lines[4],
              "/abcdefgh  7           10.000000   0.100000s   0.250000s   0.012500s   3           ");
    EXPECT_EQ(lines[5], "");
}

// None of the three records may have a row, so neither header nor closing blank line appears. The
// two client failures are decided by type_ before any record is looked at, and name just the first
// record.
TEST(FieldHzTable, ReportsWithoutATable) {
    SampleHzInfo quiet;
    quiet.hzInfos_ = {Rate("/a", 0), Rate("/b", 1)};
    quiet.hzInfos_[1].isSubscribed_ = false;
    quiet.hzInfos_.push_back(Rate("/c", 1));
    quiet.hzInfos_[2].isSubCreated_ = false;
    EXPECT_EQ(Printed([&] { TixFieldHzCmd::PrintFieldHZCallback(std::move(quiet)); }),
              "[INFO]: Field: '/a' no new messages.[uuid=7]\n"
              "[WARNING]: Field: '/b' not published.[uuid=7]\n"
              "[WARNING]: Field: '/c' hz failed.[uuid=7]\n");
    SampleHzInfo dds;
    dds.type_ = SampleHzType::DDS_CLIENT_FAILED;
    dds.hzInfos_ = {Rate("/d", 1)};
    EXPECT_EQ(
        Printed([&] { TixFieldHzCmd::PrintFieldHZCallback(std::move(dds)); }),
        "[WARNING]: DDS field: '/d' hz failed! Maybe DDS network IP is wrong or DP Adapter initialization "
        "failed! field: \n");
    SampleHzInfo someip;
    someip.type_ = SampleHzType::SOMEIP_CLIENT_FAILED;
    someip.hzInfos_ = {Rate("/s", 1)};
    EXPECT_EQ(Printed([&] { TixFieldHzCmd::PrintFieldHZCallback(std::move(someip)); }),
              "[WARNING]: SOME/IP field: '/s' hz failed! Maybe SOME/IP network is wrong!\n");
    // Calls the table printer directly with a width one above its upper bound of 5000. The refusal
    // comes before the header, so the warning is the whole output.
    EXPECT_EQ(Printed([] { TixFieldHzCmd::PrintFieldHZInfo(SampleHzInfo{}, 5001U); }),
              "[WARNING]: Field name length should not be less than \"field\", or greater than 5000.\n");
}

// A SOME/IP record lists notify, setter and getter in that order, with NONE for a part it lacks. A
// DDS record gives one plugin, the first that is not empty: notify is present here but has no
// plugin yet, so the setter's SHM is taken until notify gets UDP.
TEST(FieldInfo, TransportPlugins) {
    tix::tixfield::TixFieldInfo someip;
    someip.SetNetworkBinding("SOME/IP");
    someip.SetNotifyState(false);
    someip.SetSetterState(true);
    someip.SetGetterState(true);
    someip.SetSetterTransportPlugin("TCP");
    someip.SetGetterTransportPlugin("TCP");
    EXPECT_EQ(tix::tixfield::TixFieldInfoCmd::GetTransportPlugins(someip), "NONE,TCP,TCP");
    tix::tixfield::TixFieldInfo dds;
    dds.SetNetworkBinding("DDS");
    dds.SetNotifyState(true);
    dds.SetSetterState(true);
    dds.SetSetterTransportPlugin("SHM");
    EXPECT_EQ(tix::tixfield::TixFieldInfoCmd::GetTransportPlugins(dds), "SHM");
    dds.SetNotifyTransportPlugin("UDP");
    EXPECT_EQ(tix::tixfield::TixFieldInfoCmd::GetTransportPlugins(dds), "UDP");
}

// The result codes of echo, get and set, and the run failing after each.
class ReturnCodes : public tix::tixfield::TixFieldGetCmd {
  public:
    // Exposes the inherited flag that ParseReturnCode sets, which otherwise shows only in the exit
    // status.
    bool Failed() const { return failed_; }
};

// Code 5 is the one line that carries the field's name. Code 3 has no row in the command's table
// and so reaches the fallback that prints the number itself.
TEST(FieldCalls, ReturnCodeLines) {
    tix::tixfield::EchoCallOptions options;
    options.fieldName_ = "/f";
    const std::vector<std::pair<std::int32_t, std::string>> table{
        {4, "[ERROR]: Communication with wardend failed.\n"},
        {5, "[ERROR]: Unknown field: /f\n"},
        {7, "[ERROR]: Create fieldClient failed. Maybe DDS ip or SOME/IP network is wrong\n"},
        {8, "[ERROR]: Field reply error.\n"},
        {9, "[ERROR]: Field reply deserialize failed.\n"},
        {10, "[ERROR]: Input param(s) or serialization error.\n"},
        {11, "[ERROR]: System is busy, please try again later.\n"},
        {3, "[ERROR]: Field echo/set/get failed, ret=3\n"}};
    for (const auto& row : table) {
        // A new command for each row: ParseReturnCode sets the flag and does not clear it, so with
        // a shared object the first row would make every later Failed() check pass.
        ReturnCodes cmd;
        EXPECT_EQ(Printed([&] { cmd.ParseReturnCode(row.first, options); }), row.second);
        EXPECT_TRUE(cmd.Failed()) << row.first;
    }
}

// The filter of `tixmethod type`: exactly one record must match.
class TypeFilter : public tix::tixmethod::TixMethodShowCmd {
  public:
    // Writes the filter values straight into the inherited members, past the option parsing that
    // would normally check them.
    void Set(const std::string& uuid, const std::string& ip, std::uint16_t domainId) {
        uuid_ = uuid;
        ip_ = ip;
        domainId_ = domainId;
    }
};

// The name is fixed to "/a/m", so records differ only in what the filter compares. The domain is
// text in a record but a number in the filter.
tix::tixmethod::TixMethodInfo Method(const std::string& binding, const std::string& ip,
                                     const std::string& domain, const std::string& uuid) {
    tix::tixmethod::TixMethodInfo m;
    m.methodType_ = "/a/m";
    m.networkBinding_ = binding;
    m.networkIP_ = ip;
    m.domainId_ = domain;
    m.uuid_ = uuid;
    return m;
}

TEST(MethodType, UniqueNameFilter) {
    const std::vector<tix::tixmethod::TixMethodInfo> two{Method("DDS", "10.0.0.1", "5", "1"),
                                                         Method("DDS", "10.0.0.2", "6", "2")};
    TypeFilter cmd;
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(cmd.IsUniqueMethodName("/a/m", two)); }),
              "[ERROR]: Unknown method: /a/m\n");
    const struct {
        std::string uuid;
        std::string ip;
        std::uint16_t domain;
        bool unique;
    } cases[] = {{"", "10.0.0.2", 1000U, true},
                 {"1", "", 1000U, true},
                 {"", "", 5U, true},
                 {"", "", 7U, false},
                 {"3", "", 1000U, false}};
    for (const auto& c : cases) {
        cmd.Set(c.uuid, c.ip, c.domain);
        testing::internal::CaptureStdout();
        EXPECT_EQ(cmd.IsUniqueMethodName("/a/m", two), c.unique) << c.uuid << " " << c.ip << " " << c.domain;
        testing::internal::GetCapturedStdout();
    }
    // A domain filter keeps every record of another binding.
    const std::vector<tix::tixmethod::TixMethodInfo> mixed{Method("SOME/IP", "10.0.0.1", "", "1"),
                                                           Method("DDS", "10.0.0.2", "6", "2")};
    // Domain 5 drops the DDS record of domain 6 and keeps the SOME/IP record, which has no domain.
    // One record is left, so the name is unique.
    cmd.Set("", "", 5U);
    EXPECT_TRUE(cmd.IsUniqueMethodName("/a/m", mixed));
    // A method with an instance must be named with it.
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(cmd.IsUniqueMethodName("/a/x", mixed)); }),
              "[ERROR]: Unknown method: /a/x\n");
    // From a list that is not every daemon's: none is no answer, two are still two.
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(cmd.IsUniqueMethodName("/a/x", mixed, true)); }),
              "[ERROR]: System is busy, please try again later.\n");
    // Back to no domain filter, so both records match again. The third argument changes the
    // message for no match, not the one for several.
    cmd.Set("", "", 1000U);
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(cmd.IsUniqueMethodName("/a/m", two, true)); }),
              "[ERROR]: Unknown method: /a/m\n");
}

// The lines of every result code of a method call, from the reply's text and
// E2E result; codes without a line print nothing.
TEST(MethodCalls, ResultLines) {
    using tix::tixmethodcall::TixmethodCallType;
    // The members are the E2E result, the reply's text and, where given, a reason that is printed
    // on a line of its own below the message.
    const tix::tixmethodcall::MethodCallInfo info{"E2E_FAILED", "reply text"};
    // Has an E2E result but no text, which tells two codes apart: 11 still prints an empty line,
    // and 14 replaces the missing reply with an error line.
    const tix::tixmethodcall::MethodCallInfo noText{"E2E_FAILED", ""};
    const tix::tixmethodcall::MethodCallInfo why{"", "", "/m takes 1 param(s): /t; 2 given."};
    const tix::tixmethodcall::MethodCallInfo badFile{"", "", "JSON nests deeper than 64 levels (at byte 65)"};
    // The rows hold references to the four objects above, so those must outlive the table. A code
    // may appear twice, with different details, to cover both forms of its output.
    const struct {
        std::uint8_t code;
        const tix::tixmethodcall::MethodCallInfo& info;
        std::string lines;
    } table[] = {
        {0, info, ""},
        {1, info, "[WARNING]: No SOME/IP network specified, so SOME/IP method will not be called!\n"},
        {2, info, "[ERROR]: Unknown method: reply text\n"},
        {3, info, "[ERROR]: Input param(s) or serialization error.\n"},
        {4, info, ""},
        {5, info, "[ERROR]: The input param is inconsistent with the actual param.\n"},
        {5, why,
         "[ERROR]: The input param is inconsistent with the actual param.\n/m takes 1 param(s): /t; 2 "
         "given.\n"},
        {6, info, "[ERROR]: The input jsonfile format is wrong.\n"},
        {6, badFile,
         "[ERROR]: The input jsonfile format is wrong.\nJSON nests deeper than 64 levels (at byte 65)\n"},
        {7, info, ""},
        {8, info, "[ERROR]: Method reply error.\n"},
        {9, info, "[WARNING]: SOME/IP method call failed! Maybe SOME/IP network is wrong!\n"},
        {10, info, "[WARNING]: DDS method call failed! Maybe DDS network IP is wrong!\n"},
        {11, info, "reply text\n"},
        {11, noText, "\n"},
        {12, info, "[INFO]: Fire and forget.\n"},
        {13, info, "[ERROR]: The input jsonfile unexisted.\n"},
        {14, info, "[WARNING]: E2E check error <E2E_FAILED>\nreply text\n"},
        {14, noText, "[WARNING]: E2E check error <E2E_FAILED>\n[ERROR]: Method reply error.\n"},
        {15, info, "[WARNING]: Serialization error, too long input stream\n"},
        {16, info, "[ERROR]: System is busy, please try again later.\n"},
        {17, info, ""},
        {255, info, ""},
    };
    // The number is cast to the enum unchecked, which lets the table also try values such as 255
    // and expect no output.
    for (const auto& row : table) {
        EXPECT_EQ(Printed([&] {
                      tix::tixmethod::TixMethodCallCmd::PrintMethodCallCallback(
                          row.info, static_cast<TixmethodCallType>(row.code));
                  }),
                  row.lines)
            << static_cast<int>(row.code);
    }
}
}  // namespace
