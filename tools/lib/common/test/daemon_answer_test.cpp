// Every back-end query that asks each daemon in turn, against one and two
// fake daemons answering a value, an error or never: the lines logged, the
// result and whether the next daemon is still asked.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/env_scope.h"
#include "tix/testsupport/fake_daemon.h"
#include "tix/tools/event/tix_event.h"
#include "tix/tools/event/tix_event_latency.h"
#include "tix/tools/field/tix_field_impl.h"
#include "tix/tools/inspect/tix_method.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/tools/inspect/tix_service.h"
#include "tix/tools/methodcall/tix_method_call.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace {

namespace lg = ara::vandu::common::log;
namespace w = tix::wardend;
using tix::testsupport::FakeToolsService;
using Reply = tix::testsupport::Answer;
using namespace std::chrono_literals;

// At namespace scope this is set up before the tests run. The client manager singleton is created
// later, on first use, so it is also destroyed before this object is.
const tix::testsupport::RuntimeDirScope gEnv("tc-daemon-answer");

// What each daemon answers the scripted method: one daemon, then two.
enum Scenario { kValue, kError, kNever, kNeverThenValue, kErrorTwice, kScenarios };
// replies[k] is what daemon k+1 answers, and the number of replies is the number of daemons the
// scenario needs.
struct Script {
    const char* name;
    std::vector<Reply> replies;
};
// Indexed by Scenario, so the order must match the enum. The scripts with one reply also have to
// come before those with two: the test starts daemon 2 at the first script with two replies and
// keeps it running, and a script with one reply after that would leave daemon 2 answering
// unscripted.
const Script kScripts[kScenarios] = {{"value", {Reply::kValue}},
                                     {"error", {Reply::kError}},
                                     {"never", {Reply::kNever}},
                                     {"never+value", {Reply::kNever, Reply::kValue}},
                                     {"error+error", {Reply::kError, Reply::kError}}};

// result is the return code of the call in most rows, but some rows put a number of records in it,
// or a code of their own made from several outputs.
struct Outcome {
    int result;
    int delivered;  // records delivered, where the row counts them
};

// A log line to look for. Level and text must both match in full, down to the final full stop.
struct Line {
    lg::LogLevel level;
    std::string text;
};

// One query under test. The test scripts the named daemon method, calls run, and compares the
// outcome with expected, which is indexed by Scenario like kScripts. A new row needs a value for
// each of the five scenarios, in enum order.
struct Row {
    const char* call;
    const char* method;  // the daemon method the scenario scripts; the others answer
    std::function<Outcome()> run;
    Line timeout;  // about daemon "1"
    Line error;
    std::array<Outcome, kScenarios> expected;
    bool stopsAtTimeout;  // daemon 2 is not asked after daemon 1's time-out
};

std::shared_ptr<tix::tixtools::common::ToolsCommonClientManager> Locator() {
    return tix::tixtools::common::ToolsCommonClientManager::GetInstance();
}

// The event /e that the fake daemons report, also used as input by the QuerySubNodeInfo row. A
// spec that does not parse is recorded as a test failure, but the function still returns what it
// has.
w::EventInfoWithPubSub OnlineEvent() {
    w::EventInfoWithPubSub info;
    std::string error;
    EXPECT_TRUE(tix::testsupport::ParseEventSpec(
        "name=/e,app=/pub,pubOnline=1,dds.service=1,dds.instance=1,dds.topic=t,dds.ip=10.1.1.1,"
        "dds.mask=255.255.0.0,dds.domain=1",
        &info, &error))
        << error;
    return info;
}

// For rows that count no records: delivered is 0 here and in their expected outcomes, so that
// comparison holds trivially.
Outcome Code(int result) {
    return {result, 0};
}

Line Warn(const std::string& text) {
    return {lg::LogLevel::kWarn, text};
}

// Builds the table of queries. The run functions capture nothing and create their tool object
// anew, so no state passes from one scenario to the next through that object, and the table can be
// built before daemon 2 exists.
std::vector<Row> Rows() {
    const Outcome ok{0, 0};
    const Outcome failed{-1, 0};
    // For calls that treat an error answer as done (0) and a time-out as failure (-1). The
    // time-out counts even when the second daemon answers with a value, as the fourth entry shows.
    const std::array<Outcome, kScenarios> minusOnTimeout{ok, ok, failed, failed, ok};
    // A list, or the records of one name, is failed when a daemon was silent
    // or none answered.
    const std::array<Outcome, kScenarios> listNeedsAnAnswer{ok, failed, failed, failed, failed};
    // A look-up of one thing that found it, found nothing (-1: not there), or
    // got no answer (-2).
    const Outcome unanswered{-2, 0};
    // The fourth entry is 0 because the value from daemon 2 settles the look-up although daemon 1
    // was silent. No entry is -1, since a daemon that answers with a value here has the thing
    // asked for.
    const std::array<Outcome, kScenarios> foundOrUnanswered{ok, unanswered, unanswered, ok, unanswered};
    // Builds the time-out and error lines in their common wording. Rows whose lines differ, if
    // only by brackets or a missing full stop, spell them out instead.
    const auto in = [](const std::string& where) {
        return std::make_pair(Warn("Disconnect to Wardend in " + where + "."),
                              Warn("Get result from Wardend failed in " + where + "."));
    };
    std::vector<Row> rows;
    // Takes the lines as a pair, time-out first and error second. Swapping them would make the row
    // look for the wrong line in each scenario.
    const auto add = [&](const char* call, const char* method, std::function<Outcome()> run,
                         std::pair<Line, Line> lines, std::array<Outcome, kScenarios> expected,
                         bool stops = false) {
        rows.push_back({call, method, std::move(run), lines.first, lines.second, expected, stops});
    };

    // Records are counted here as well. With daemon 1 silent and daemon 2 answering, the call
    // returns -1 but still delivers the one node it got, so a caller can have a partial list
    // together with a failure.
    add("TixNode::QueryAll", "QueryNodeInfo",
        [] {
            tix::tixnode::TixNode node;
            std::vector<tix::tixnode::TixNodeInfo> out;
            const int r = node.QueryAll(out);
            return Outcome{r, static_cast<int>(out.size())};
        },
        in("TixNode::QueryAll()"), {Outcome{0, 1}, failed, failed, Outcome{-1, 1}, failed});
    // The namespace /n takes in the node /n/a that Daemon() sets up, so the counts are the same as
    // for QueryAll.
    add("TixNode::QueryAllWithNamespace", "QueryNodeInfo",
        [] {
            tix::tixnode::TixNode node;
            std::vector<tix::tixnode::TixNodeInfo> out;
            const int r = node.QueryAllWithNamespace("/n", out);
            return Outcome{r, static_cast<int>(out.size())};
        },
        in("TixNode::QueryAllWithNamespace()"), {Outcome{0, 1}, failed, failed, Outcome{-1, 1}, failed});
    add(
        "TixNode::Query", "QueryNodeInfo",
        [] {
            tix::tixnode::TixNode node;
            tix::tixnode::TixNodeInfo out;
            return Code(node.Query("/n/a", out));
        },
        in("TixNode::Query()"), foundOrUnanswered);
    // Daemon() sets up nodes and events but no method records, so this row checks the return code
    // and leaves the size of the list alone.
    add(
        "TixMethod::QueryAll", "QueryMethodInfo",
        [] {
            tix::tixmethod::TixMethod method;
            std::vector<tix::tixmethod::TixMethodInfo> out;
            return Code(method.QueryAll(out));
        },
        in("TixMethod::QueryAll()"), listNeedsAnAnswer);
    add(
        "TixMethod::QueryAllWithNamespace", "QueryMethodInfo",
        [] {
            tix::tixmethod::TixMethod method;
            std::vector<tix::tixmethod::TixMethodInfo> out;
            return Code(method.QueryAllWithNamespace("/m", out));
        },
        in("TixMethod::QueryAllWithNamespace()"), listNeedsAnAnswer);
    add(
        "TixMethod::Query", "QueryMethodInfo",
        [] {
            tix::tixmethod::TixMethod method;
            std::vector<tix::tixmethod::TixMethodInfo> out;
            return Code(method.Query("/m", out, nullptr));
        },
        in("TixMethod::Query()"), listNeedsAnAnswer);
    add(
        "TixMethod::QueryMethodShowInfo", "QueryMethodType",
        [] {
            tix::tixmethod::TixMethod method;
            std::vector<tix::tixmethod::MethodShowReturnValue> request;
            std::vector<tix::tixmethod::MethodShowReturnValue> reply;
            return Code(method.QueryMethodShowInfo("/m", request, reply, nullptr));
        },
        in("TixMethod::QueryMethodShowInfo()"), minusOnTimeout);
    // The lines name QueryAllTypeFromWardend rather than the method called, and the time-out line
    // has no final full stop while the error line has one.
    add(
        "TixMethod::QueryAllDataType", "QueryAllDataType",
        [] {
            tix::tixmethod::TixMethod method;
            return Code(method.QueryAllDataType());
        },
        {Warn("Disconnect to Wardend in TixMethod::QueryAllTypeFromWardend()"),
         Warn("Get result from Wardend failed in TixMethod::QueryAllTypeFromWardend().")},
        minusOnTimeout);
    add(
        "TixService::QueryAll", "QueryServiceInfo",
        [] {
            tix::tixservice::TixService service;
            std::vector<tix::tixservice::TixServiceInfo> out;
            return Code(service.QueryAll(out));
        },
        {Warn("[QueryAll][Disconnect to Wardend in TixService::QueryAll()]"),
         Warn("[QueryAll][Get result from Wardend failed in TixService::QueryAll()]")},
        listNeedsAnAnswer);
    add(
        "TixService::Query", "QueryServiceInfo",
        [] {
            tix::tixservice::TixService service;
            std::vector<tix::tixservice::TixServiceInfo> out;
            return Code(service.Query("/s", out, nullptr));
        },
        in("TixService::Query()"), listNeedsAnAnswer);
    // Init has to succeed before the query, and it needs a running daemon. The code 4 is expected
    // whenever some daemon gave no value, even if the other one did, so one silent daemon fails
    // the whole query.
    add("TixFieldImpl::QueryAll", "QueryFieldInfo",
        [] {
            tix::tixfield::TixFieldImpl field;
            EXPECT_EQ(field.Init(), 0);
            std::vector<tix::tixfield::TixFieldInfo> out;
            return Code(field.QueryAll(out));
        },
        in("TixFieldImpl::QueryField()"), {ok, Code(4), Code(4), Code(4), Code(4)});
    // These lines do not name the caller, and three further rows expect the same text. That causes
    // no mix-up, because the log is captured separately for each run.
    add(
        "TixEvent::QueryAll", "QueryEventInfo",
        [] {
            tix::tixevent::TixEvent event;
            std::vector<tix::tixevent::TixEventInfo> out;
            return Code(event.QueryAll(out, nullptr));
        },
        {Warn("Disconnect To Wardend."), Warn("Get result from Wardend failed.")}, listNeedsAnAnswer);
    add(
        "TixEvent::QuerySubNodeInfo", "QuerySubNodeEventInfo",
        [] {
            tix::tixevent::TixEvent event;
            tix::tixevent::TixEvent::EventList list{OnlineEvent()};
            return Code(event.QuerySubNodeInfo(list));
        },
        in("TixEvent::QuerySubNodeInfo()"), minusOnTimeout);
    add(
        "TixEvent::QueryEventShowInfo", "QueryEventShow",
        [] {
            tix::tixevent::TixEvent event;
            tix::ShowReturnValue out;
            return Code(event.QueryEventShowInfo("/e", out, nullptr));
        },
        in("TixEvent::QueryEventShowInfo()"), minusOnTimeout);
    // The proxy list is fetched when the row runs, not when the table is built, so it includes
    // daemon 2 once that one is up.
    add(
        "TixEvent::QueryAllDataType", "QueryAllDataType",
        [] {
            tix::tixevent::TixEvent event;
            return Code(event.QueryAllDataType(Locator()->GetCurrentProxyList(), 300U, 0));
        },
        in("TixEvent::QueryAllDataType()"), minusOnTimeout);
    // The first member of the returned pair is the code. The lines carry instanceId=1, which ties
    // them to the daemon created as "1".
    add(
        "TixCommon::GetInfoResult", "QueryEventInfo",
        [] { return Code(tix::TixCommon::GetInfoResult("/e").first); },
        {Warn("Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=1]"),
         Warn("Get result from Wardend failed in TixCommon::GetInfoResult()[instanceId=1]")},
        listNeedsAnAnswer);
    // The outcome is the number of events found, which is 0 in all five scenarios: the event from
    // OnlineEvent() names no publisher and is not picked up. What tells the scenarios apart in
    // this row is the log.
    add("TixCommon::GetPreSubscribeEvent", "QueryEventInfo",
        [] {
            const auto found = tix::TixCommon::GetPreSubscribeEvent(tix::CommonFilter(),
                                                                    Locator()->GetCurrentProxyList(), {"/e"});
            return Code(static_cast<int>(found.size()));
        },
        in("TixRecorder::SubscribeEvent()"), {ok, ok, ok, ok, ok});
    // Several names: one question for all events; a name is known to be
    // absent only when every daemon answered.
    add(
        "TixCommon::GetPreSubscribeEvent of names", "QueryEventInfo",
        [] {
            // A separate flag is needed because an empty result alone could mean either that the
            // names are absent or that a daemon did not answer. The row turns the flag into -1.
            bool silent = false;
            const auto found = tix::TixCommon::GetPreSubscribeEvent(
                tix::CommonFilter(), Locator()->GetCurrentProxyList(), {"/absent", "/e"}, silent);
            return Code(silent ? -1 : static_cast<int>(found.size()));
        },
        {Warn("Disconnect To Wardend."), Warn("Get result from Wardend failed.")}, listNeedsAnAnswer);
    // The one row that passes true for stops: after a time-out of daemon 1 the call gives up and
    // returns false without asking daemon 2. An error answer does not make it fail, as the last
    // entry shows.
    add(
        "TixCommon::QueryAllDataType", "QueryAllDataType",
        [] { return Code(tix::TixCommon::QueryAllDataType(Locator()->GetCurrentProxyList()) ? 0 : -1); },
        {Warn("Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()"),
         Warn("Get result from Wardend failed in TixCommon::QueryAllTypeFromWardend().")},
        minusOnTimeout, true);
    // The result is the number of events, so 1 means that /e was found. Silence and an error both
    // give 0 and cannot be told from an absent event; QueryIndex in the next row keeps them apart.
    add("TixEventLatency::QueryEventInfo", "QueryEventInfo",
        [] {
            tix::tixevent::TixEventLatency latency;
            return Code(static_cast<int>(latency.QueryEventInfo("/e").size()));
        },
        {Warn("Disconnect To Wardend."), Warn("Get result from Wardend failed.")},
        {Code(1), ok, ok, Code(1), ok});
    add(
        "TixEventLatency::QueryIndex", "QueryEventInfo",
        [] {
            tix::tixevent::TixEventLatency latency;
            const auto indexed = latency.QueryIndex("/e", tix::CommonFilter());
            // found is looked at first, so an event reported by daemon 2 gives 0 even if daemon 1
            // stayed silent. Without a find, -2 says that an answer is missing and -1 that the
            // event is not there.
            return Code(indexed.found ? 0 : (indexed.unanswered ? -2 : -1));
        },
        {Warn("Disconnect To Wardend."), Warn("Get result from Wardend failed.")}, foundOrUnanswered);
    // EnableLatencyMode is the public way into the switch, whose name the lines carry. The error
    // line is written at debug level, so looking for a warning would miss it.
    add(
        "TixEventLatency::SwitchLatencyMode", "SwitchLatencyMode",
        [] {
            tix::tixevent::TixEventLatency latency;
            return Code(latency.EnableLatencyMode("/e", nullptr));
        },
        {Warn("Disconnect to Wardend in TixEventLatency::SwitchLatencyMode()."),
         {lg::LogLevel::kDebug, "Get no result from Wardend in TixEventLatency::SwitchLatencyMode()"}},
        foundOrUnanswered);
    // Here it is the time-out line that has a lower level, info, while the error line is a
    // warning.
    add(
        "TixEventLatency::QueryLatencyStatus", "QueryLatencyStatus",
        [] {
            tix::tixevent::TixEventLatency latency;
            tix::tixevent::EventLatencyStatus out;
            return Code(latency.QueryLatencyStatus("/e", out, nullptr));
        },
        {{lg::LogLevel::kInfo, "Disconnect to Wardend in TixEventLatency::QueryLatencyStatus()."},
         Warn("Get result from Wardend failed in TixEventLatency::QueryLatencyStatus().")},
        foundOrUnanswered);
    add(
        "TixEventLatency::QueryLatencyResult", "QueryLatencyResult",
        [] {
            tix::tixevent::TixEventLatency latency;
            std::map<std::string, w::LatencyResult> out;
            return Code(latency.QueryLatencyResult("/e", 10, out, nullptr));
        },
        in("TixEventLatency::QueryLatencyResult()"), foundOrUnanswered);
    // The outcome is fixed at 0, as the row does not look at what CreateMethod leaves behind. It
    // checks the log lines and, in the fourth scenario, that daemon 2 is still asked.
    add("TixMethodCall::CreateMethod", "QueryMethodInfo",
        [] {
            tix::tixmethodcall::TixMethodCall call;
            call.CreateMethod("/m");
            return Outcome{0, 0};
        },
        {Warn("Disconnect to Wardend in TixMethodCall::CreateMethod()"),
         Warn("Get result from Wardend failed in TixMethodCall::CreateMethod().")},
        {ok, ok, ok, ok, ok});
    // Shared by the next two rows, because both calls log under the name QueryAllTypeFromWardend.
    const std::pair<Line, Line> callTypes{
        Warn("Disconnect to Wardend in TixMethodCall::QueryAllTypeFromWardend()"),
        Warn("Get result from Wardend failed in TixMethodCall::QueryAllTypeFromWardend().")};
    // The call returns true in all five scenarios, time-outs included. It says false when there is
    // no proxy to ask, which NoDaemonLeftIsNoAnswer covers.
    add("TixMethodCall::QueryAllTypeFromWardend", "QueryAllDataType",
        [] {
            tix::tixmethodcall::TixMethodCall call;
            return Code(call.QueryAllTypeFromWardend() ? 0 : -1);
        },
        callTypes, {ok, ok, ok, ok, ok});
    add("TixMethodCall::QueryTypeDefinitionFromWardend", "QueryAllDataType",
        [] {
            tix::tixmethodcall::TixMethodCall call;
            std::map<std::string, std::string> definitions;
            return Code(call.QueryTypeDefinitionFromWardend(definitions) ? 0 : -1);
        },
        callTypes, {ok, ok, ok, ok, ok});
    return rows;
}

// Compares whole texts, so a line that merely contains the wanted words does not count.
bool Logged(const lg::CaptureSink& cap, const Line& line) {
    for (const auto& r : cap.Records()) {
        if (r.level == line.level && r.text == line.text) {
            return true;
        }
    }
    return false;
}

class DaemonAnswer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tix::TixLog::InitLog(); }

    // The data is set before OfferService, so that a client which finds the daemon also finds its
    // records. The caller owns the daemon and ends it by letting go of the pointer.
    static std::unique_ptr<FakeToolsService> Daemon(const std::string& id) {
        auto d = std::make_unique<FakeToolsService>(id);
        FakeToolsService::QueryNodeInfoOutput nodes;
        w::NodeInfo node;
        node.nodeName = "/n/a";
        nodes.nodeInfoList.push_back(node);
        d->SetOutput(nodes);
        d->SetEventInfos({OnlineEvent()});
        d->OfferService();
        return d;
    }

    // GetCurrentProxyList creates and drops proxies itself, so the polling is what moves the list
    // towards n. This works for 0 as well, when waiting for a daemon to go. After five seconds it
    // gives up and returns false.
    static bool WaitForProxies(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (Locator()->GetCurrentProxyList().size() != n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// Runs each row under each scenario and checks the outcome, the two log lines and whether daemon 2
// was asked.
TEST_F(DaemonAnswer, EveryQueryUnderEveryAnswer) {
    auto one = Daemon("1");
    std::unique_ptr<FakeToolsService> two;
    Locator()->FindWardendService();
    ASSERT_TRUE(WaitForProxies(1U));
    const auto rows = Rows();
    // Scenarios form the outer loop so that daemon 2 has to be started just once, between the
    // scripts with one reply and those with two.
    for (std::size_t s = 0; s < kScenarios; ++s) {
        const Script& script = kScripts[s];
        if (script.replies.size() == 2U && two == nullptr) {
            two = Daemon("2");
            ASSERT_TRUE(WaitForProxies(2U));
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.call) + " / " + script.name);
            // The second pointer is null while one daemon runs. The loops below stop at
            // replies.size(), so it is not used then.
            FakeToolsService* daemons[] = {one.get(), two.get()};
            for (std::size_t k = 0; k < script.replies.size(); ++k) {
                daemons[k]->SetAnswer(row.method, script.replies[k]);
            }
            // Asked counts over the life of the daemon, so the check further down works with the
            // difference from this value.
            const std::size_t askedTwo = two != nullptr ? two->Asked(row.method) : 0U;
            // Captures during the query alone, so lines from starting daemons or waiting for
            // proxies cannot satisfy or upset the checks.
            auto cap = lg::LogManager::GetInstance().Capture();
            const Outcome got = row.run();
            lg::LogManager::GetInstance().SetSink(nullptr);
            // Puts the method back to answering. Rows share daemon methods, and a leftover kNever
            // would make a later row that merely uses this one time out.
            for (std::size_t k = 0; k < script.replies.size(); ++k) {
                daemons[k]->SetAnswer(row.method, Reply::kValue);
            }

            EXPECT_EQ(got.result, row.expected[s].result);
            EXPECT_EQ(got.delivered, row.expected[s].delivered);
            // The lines are about daemon 1, so its reply alone decides which one must appear. The
            // checks work both ways: under kValue neither line may be there, and under kNever the
            // error line must be missing.
            const bool timedOut = script.replies[0] == Reply::kNever;
            const bool failed = script.replies[0] == Reply::kError;
            EXPECT_EQ(Logged(*cap, row.timeout), timedOut) << row.timeout.text;
            EXPECT_EQ(Logged(*cap, row.error), failed) << row.error.text;
            // This scenario alone shows whether a time-out ends the round: daemon 2 is asked once
            // by most calls and not at all by the one that stops.
            if (s == kNeverThenValue) {
                EXPECT_EQ(two->Asked(row.method) - askedTwo, row.stopsAtTimeout ? 0U : 1U)
                    << "daemon 2 after daemon 1's time-out";
            }
        }
    }
}

// Many names cost the daemon one question, not one per name (it serves a
// method a limited number of times a second), and find what a question per
// name finds.
TEST_F(DaemonAnswer, ManyNamesAreOneQuestion) {
    auto one = Daemon("1");
    w::EventInfoWithPubSub published;
    std::string error;
    ASSERT_TRUE(tix::testsupport::ParseEventSpec(
        "name=/e,app=/pub,pub=/pub,pubOnline=1,uuid=7,dds.service=1,dds.instance=1,dds.topic=t,"
        "dds.ip=10.1.1.1,dds.mask=255.255.0.0,dds.domain=1",
        &published, &error))
        << error;
    // Replaces the event list set by Daemon(). Both entries are called /e, but the second also has
    // a publisher and uuid 7, and a single event must come out.
    one->SetEventInfos({OnlineEvent(), published});
    Locator()->FindWardendService();
    ASSERT_TRUE(WaitForProxies(1U));
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        names.push_back("/absent" + std::to_string(i));
    }
    // Puts /e after 300 absent names, with 300 more behind it, so that it is neither the first nor
    // the last of the 601.
    names.insert(names.begin() + 300, "/e");
    const std::size_t before = one->Asked("QueryEventInfo");
    // Starts as true, so the check for false holds only if the call writes the flag.
    bool unanswered = true;
    const auto found = tix::TixCommon::GetPreSubscribeEvent(
        tix::CommonFilter(), Locator()->GetCurrentProxyList(), names, unanswered);
    EXPECT_EQ(one->Asked("QueryEventInfo") - before, 1U);
    EXPECT_FALSE(unanswered);
    // The same question for /e alone gives the reference with which the result for many names is
    // compared.
    const auto alone =
        tix::TixCommon::GetPreSubscribeEvent(tix::CommonFilter(), Locator()->GetCurrentProxyList(), {"/e"});
    ASSERT_EQ(found.size(), 1U);
    ASSERT_EQ(alone.size(), 1U);
    EXPECT_EQ(found[0].GetEventName(), "/e");
    EXPECT_EQ(found[0].uuid, alone[0].uuid);
    EXPECT_EQ(found[0].ip, alone[0].ip);
    EXPECT_EQ(found[0].domainId, alone[0].domainId);
}

// A daemon that was found and went away before the question: what the
// queries hold is no answer, as when the daemon answered with an error.
TEST_F(DaemonAnswer, NoDaemonLeftIsNoAnswer) {
    // Its Init needs the daemon: it is set up before the daemon goes.
    tix::tixfield::TixFieldImpl field;
    {
        // The daemon lives until the end of this block. Init runs inside it, and leaving the block
        // takes the daemon away while field stays usable.
        auto gone = Daemon("1");
        Locator()->FindWardendService();
        ASSERT_TRUE(WaitForProxies(1U));
        ASSERT_EQ(field.Init(), 0);
    }
    // Waits until the proxy has been dropped too; otherwise the queries below could still hold one
    // for the daemon that has gone.
    ASSERT_TRUE(WaitForProxies(0U));
    std::vector<tix::tixfield::TixFieldInfo> fields;
    EXPECT_EQ(field.QueryAll(fields), tix::tixfield::TixFieldImpl::kDaemonFailed);
    // These two say false with no daemon to ask, whatever they would have got.
    const std::map<std::string, int> noProxy{{"TixMethodCall::QueryAllTypeFromWardend", -1},
                                             {"TixMethodCall::QueryTypeDefinitionFromWardend", -1}};
    // With no daemon, the rows are held to the result they have for a single error answer. For
    // calls that take an error as done, such as TixEvent::QueryAllDataType, that is 0 and not a
    // failure.
    for (const Row& row : Rows()) {
        if (std::string(row.call) == "TixFieldImpl::QueryAll") {
            // Left out because this row calls Init itself, which needs a daemon. The field object
            // set up earlier has covered the case above.
            continue;
        }
        SCOPED_TRACE(row.call);
        const auto special = noProxy.find(row.call);
        const Outcome got = row.run();
        EXPECT_EQ(got.result, special != noProxy.end() ? special->second : row.expected[kError].result);
        EXPECT_EQ(got.delivered, 0);
    }
}

}  // namespace
