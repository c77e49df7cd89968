// The pieces together, for real: wardend with the demo application's .msg
// directory, the demo application (linked with libtix_cm) registering its
// node, events, method and field, and this process as the tool on the
// tools' back-ends: the daemon's lists, method calls with typed-in and JSON
// file arguments and their decoded replies, a bag of the application's
// event read back, and an application killed with -9 shown offline.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon_tool.h"
#include "own_pid_namespace.h"
#include "process.h"
#include "tix/com/config/config_store.h"
#include "tix/com/node_handle.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tixbag/tix_bag_reader.h"
#include "tix/tixbag/tix_bag_writer.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/methodcall/tix_method_call.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace {

using namespace tix::e2e;
namespace w = tix::wardend;
using tix::CommonFilter;
using tix::TixCommon;
using tix::tixmethodcall::CallOptions;
using tix::tixmethodcall::MethodCallInfo;
using tix::tixmethodcall::TixMethodCall;
using Code = tix::tixmethodcall::TixmethodCallType;
using Locator = tix::tixtools::common::ToolsCommonClientManager;

// Written into tix.json as the daemon's instanceId and compared with the proxy's handle. The tools
// demo test spells the same 41 out in its expected "wardend instances" line, so the two change
// together.
constexpr const char* kInstance = "41";
// The bracketed part selects the instance. The bare "/demo/method" is good enough for the daemon's
// list query in Methods(), but a call with it ends in UNKNOWN_METHOD.
constexpr const char* kMethod = "/demo/method[/demo]";
const CommonFilter kAny("", "", 1000);

// TIX_RUNTIME_DIR is Dir()/rt for the whole program, from before the runtime's first use.
const TempDir& Dir() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-integration").Root();
}

// Initialised at program start, before main: the call is what counts, as it sets up the runtime
// directory before GoogleTest runs a suite.
const bool kEnv = !tix::testsupport::ProgramRuntimeDir("tix-e2e-integration").Path().empty();

// Environment for a child process. The daemon and each application get the same runtime directory
// and tix.json, which puts them on one system, but a log file of their own; SetUpTestSuite polls
// the daemon's.
std::map<std::string, std::string> Env(const std::string& log) {
    return {{"TIX_RUNTIME_DIR", Dir() / "rt"},
            {"TIX_JSON", Dir() / "tix.json"},
            {"TIX_LOG_LEVEL", "verbose"},
            {"TIX_LOG_FILE", Dir() / log}};
}

// Returns as soon as the process is started, so the caller has to wait for READY itself. An empty
// suffix leaves the option out and logs to app.log; "_k" logs to app_k.log and gives the instances
// demo_k and /demo_k.
std::unique_ptr<Process> StartApp(const std::string& suffix) {
    ProcessOptions o;
    o.argv = {Bin("tix_demo_app")};
    if (!suffix.empty()) {
        o.argv.insert(o.argv.end(), {"--suffix", suffix});
    }
    o.env = Env("app" + suffix + ".log");
    return Process::Start(o);
}

// Waits at most two seconds, so a daemon that does not answer fails a test instead of blocking it.
// A timeout and an error result both give false and leave out as it was; on success out is
// replaced as a whole.
template <typename Output>
bool Await(ara::core::Future<Output> future, Output& out) {
    if (future.wait_for(std::chrono::seconds(2)) != ara::core::future_status::kReady) {
        return false;
    }
    auto result = future.GetResult();
    if (!result.HasValue()) {
        return false;
    }
    out = std::move(result).Value();
    return true;
}

// Null unless exactly one daemon is known, so that a query cannot go to an arbitrary one of
// several.
std::shared_ptr<Locator::Proxy> Daemon() {
    const auto proxies = Locator::GetInstance()->GetCurrentProxyList();
    return proxies.size() == 1 ? proxies.front() : nullptr;
}

// No daemon, a failed query and an unknown name all come back as an empty list, which makes this
// fit for polling with Eventually. One name can give several records: two running applications
// that offer /demo/method give two.
std::vector<w::MethodInfoWithPubSub> Methods(const std::string& name) {
    w::proxy::methods::QueryMethodInfo::Output out;
    auto daemon = Daemon();
    return daemon && Await(daemon->QueryMethodInfo(name), out) ? out.methodInfoList
                                                               : std::vector<w::MethodInfoWithPubSub>{};
}

// What one call left behind: the return value of TixMethodCall::Call and the results its callback
// was handed. code() and text() look at the first result and have a fallback for none, so a test
// can compare them without checking for an empty list.
struct Outcome {
    int rc{0};
    std::vector<std::pair<Code, MethodCallInfo>> results;
    Code code() const { return results.empty() ? static_cast<Code>(0) : results.front().first; }
    std::string text() const { return results.empty() ? "<none>" : results.front().second.resultText; }
};

// One daemon and one application serve all tests of the suite, so their state and output carry
// over from test to test. A test that has to stop an application starts one of its own, as the
// kill test does.
class Integration : public ::testing::Test {
  protected:
    // Without a PID namespace of its own no daemon starts and every test skips.
    void SetUp() override { TIX_E2E_NEED_OWN_PID_NAMESPACE(); }
    static void SetUpTestSuite() {
        // GoogleTest runs this before the first SetUp, so the skip there would come too late to
        // keep the daemon from starting. Returning here leaves both process pointers null, which
        // TearDownTestSuite accepts.
        if (!InOwnPidNamespace()) {
            return;
        }
        ASSERT_FALSE(OtherWardendRuns())
            << "another wardend runs in this PID namespace; it would refuse ours";
        tix::TixLog::InitLog();
        // The .msg copy and tix.json have to be in place before the daemon starts, since its
        // command line and environment point to them.
        CopyTree(TIX_DEMO_MSG_DIR, Dir() / "msg");
        WriteFile(Dir() / "tix.json", std::string(R"({"wardend":{"instanceId":")") + kInstance + R"("}})");
        ProcessOptions o;
        o.argv = {Bin("wardend"), "-p", Dir() / "msg"};
        o.env = Env("wardend.log");
        wardend_ = Process::Start(o).release();
        // The application is started only after the daemon has logged that its server is up. If
        // the line does not come in time, the daemon's stderr goes into the failure message.
        ASSERT_TRUE(Eventually(
            [] {
                return ReadFile(Dir() / "wardend.log").find("Wardend server init finished.") !=
                       std::string::npos;
            },
            10000))
            << wardend_->Stderr();
        app_ = StartApp("").release();
        ASSERT_TRUE(app_->WaitForStdout("READY", 10000)) << app_->Stderr();
        ASSERT_EQ(TixCommon::InitializeNode("e2e_integration", "/tixtools/e2e"), 0);
        Locator::GetInstance()->FindWardendService();
        ASSERT_TRUE(Eventually([] { return Locator::GetInstance()->GetProxyListSize() == 1; }, 5000));
        // A found proxy does not yet mean that the application's registration has reached the
        // daemon. Waiting for its method here lets the tests call it straight away.
        ASSERT_TRUE(Eventually([] { return !Methods("/demo/method").empty(); }, 10000))
            << ReadFile(Dir() / "wardend.log");
    }
    // Runs after a set-up that stopped half way too, hence the null checks. The application ends
    // first, while its daemon is still there, and both must exit with 0 on SIGTERM.
    static void TearDownTestSuite() {
        if (app_ != nullptr) {
            app_->Signal(SIGTERM);
            EXPECT_EQ(app_->Wait(5000), 0) << app_->Stderr();
            delete app_;
        }
        if (wardend_ != nullptr) {
            wardend_->Signal(SIGTERM);
            EXPECT_EQ(wardend_->Wait(5000), 0);
            delete wardend_;
        }
        tix::tixtools::Shutdown();
    }

    // Runs one call and collects what the callback reports. The outcome is declared before the
    // call object, so it is destroyed after it and the reference held by the callback stays valid.
    // More than one result is a failure, because Outcome shows just the first.
    static Outcome Call(const std::string& method, const CallOptions& options) {
        Outcome o;
        TixMethodCall call;
        EXPECT_TRUE(call.Init(method, options,
                              [&o](MethodCallInfo info, Code code) { o.results.emplace_back(code, info); }));
        o.rc = call.Call();
        EXPECT_LE(o.results.size(), 1u);
        return o;
    }
    // Arguments as a user would type them, in the method's order: two operands, then the label.
    // With oneLine the reply is expected as a single line in braces under the method's name;
    // without it, as one "name: value" line per member, closed by "---".
    static CallOptions Typed(std::vector<std::string> params, bool oneLine = false) {
        CallOptions o;
        o.params.assign(params.begin(), params.end());
        o.untypeset = oneLine;
        return o;
    }
    // The keys of the JSON object are the argument positions counted from 1, so {"1": -5, "2": 12,
    // "3": "from a file"} stands for the typed-in -5, 12 and "from a file".
    static CallOptions FromFile(const std::string& name, const std::string& json) {
        WriteFile(Dir() / name, json);
        CallOptions o;
        o.jsonPath = Dir() / name;
        return o;
    }

    // Owned by the suite: released from their unique_ptr in SetUpTestSuite and deleted in
    // TearDownTestSuite. Null means the process was not started.
    static Process* wardend_;
    static Process* app_;
};

Process* Integration::wardend_ = nullptr;
Process* Integration::app_ = nullptr;

TEST_F(Integration, TheToolsListTheApplicationsNodeEventsMethodAndField) {
    auto daemon = Daemon();
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->GetHandle().GetInstanceId(), kInstance);

    // The node list names the application; its own query gives its pid and entities.
    w::proxy::methods::QueryNodeInfo::Output nodes;
    ASSERT_TRUE(Await(daemon->QueryNodeInfo("ALL"), nodes));
    std::string nodeName;
    for (const auto& n : nodes.nodeInfoList) {
        // rfind with position 0 tests for a prefix. Only the start of the name is fixed here; the
        // full name is taken from the list and used for the second query.
        if (n.nodeName.rfind("/tix_demo_app[", 0) == 0) {
            nodeName = n.nodeName;
        }
    }
    ASSERT_FALSE(nodeName.empty()) << "the node list has no tix_demo_app";
    // Await assigns the whole output, so this answer replaces the full list and the size check
    // below counts this query's nodes alone.
    ASSERT_TRUE(Await(daemon->QueryNodeInfo(nodeName), nodes));
    ASSERT_EQ(nodes.nodeInfoList.size(), 1u);
    const auto& node = nodes.nodeInfoList[0].nodeInfoWithAppName;
    EXPECT_EQ(node.pid, app_->Pid());
    EXPECT_EQ(node.methods, std::vector<std::string>{"/demo/method"});
    EXPECT_EQ(node.fields, std::vector<std::string>{"/demo/field"});

    // Events, through the event list and the named query of the tools.
    ASSERT_TRUE(Eventually(
        [] {
            // Polled because SetUpTestSuite waited for the method only; the event's registration
            // may arrive later.
            std::vector<w::EventInfoWithPubSub> out;
            return TixCommon::Query(kAny, "/demo/someip_event[demo]", out) == 0 && out.size() == 1;
        },
        5000));
    std::vector<w::EventInfoWithPubSub> dds;
    ASSERT_EQ(TixCommon::Query(kAny, "/demo/dds_event[demo]", dds), 0);
    ASSERT_EQ(dds.size(), 1u);
    EXPECT_TRUE(dds[0].isPubOnline);
    EXPECT_EQ(dds[0].eventRegisterInfo.dataType, "/demo/Tick");
    const auto& topic = dds[0].eventRegisterInfo.driverEventInfo.at(w::DriverType::DDS).ddsEventInfo;
    EXPECT_EQ(topic.topicName, "DemoTopic");
    EXPECT_EQ(topic.domainId, 4);

    auto filter = std::make_shared<tix::tixevent::EventFilter>();
    filter->type = tix::tixevent::EventFilter::Type::ALL;
    std::vector<tix::tixevent::TixEventInfo> listed;
    ASSERT_EQ(TixCommon::QueryAll(filter, Locator::GetInstance()->GetCurrentProxyList(), listed), 0);
    std::map<std::string, std::string> bindings;
    for (const auto& e : listed) {
        bindings[e.GetEventName()] = e.networkBinding;
        // Holds for each listed event, so an event of any other publisher in the list fails the
        // test.
        EXPECT_EQ(e.publisher, dds[0].pub) << e.GetEventName();
    }
    // operator[] gives an empty string for an event that was not listed, so a missing one shows up
    // as a failed comparison and not as an exception.
    EXPECT_EQ(bindings["/demo/dds_event[demo]"], "DDS");
    EXPECT_EQ(bindings["/demo/someip_event[demo]"], "SOME/IP");

    // The method with the argument types of its description.
    auto methods = Methods("/demo/method");
    ASSERT_EQ(methods.size(), 1u);
    const auto& m = methods[0].methodRegisterInfo;
    EXPECT_TRUE(methods[0].isPubOnline);
    EXPECT_EQ(methods[0].pub, dds[0].pub);
    EXPECT_EQ(m.requestArgs, (std::vector<std::string>{"/demo/Operand", "/demo/Operand", "/demo/Label"}));
    EXPECT_EQ(m.outputDataTypeName, "/demo/CalcResult");
    ASSERT_EQ(m.errorDomains.size(), 1u);
    EXPECT_EQ(m.errorDomains[0].id, 23u);
    EXPECT_EQ(m.driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo.instanceShortName, "/demo");

    w::proxy::methods::QueryFieldInfo::Output fields;
    ASSERT_TRUE(Await(daemon->QueryFieldInfo("ALL"), fields));
    TixCommon::MergeEntityInfo(fields.fieldInfoList);
    ASSERT_EQ(fields.fieldInfoList.size(), 1u);
    EXPECT_EQ(fields.fieldInfoList[0].fieldRegisterInfo.fieldName, "/demo/field");
    EXPECT_EQ(fields.fieldInfoList[0].fieldRegisterInfo.dataType, "/demo/Tick");
    EXPECT_TRUE(fields.fieldInfoList[0].isPubOnline);

    // The daemon loaded the method's types from the -p directory.
    ASSERT_TRUE(TixCommon::QueryAllDataType(Locator::GetInstance()->GetCurrentProxyList()));
    std::vector<tix::DataTypeReturnValue> members;
    ASSERT_EQ(TixCommon::QueryDataTypeInfo("/demo/CalcResult", members), 0);
    std::vector<std::string> names;
    for (const auto& v : members) {
        // Name and type are joined and compared as an ordered list, so the order of the members is
        // checked as well.
        names.push_back(v.name + ":" + v.typeName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sum:/demo/Operand", "label:/demo/Label"}));
}

TEST_F(Integration, TheMethodAnswersTypedInArguments) {
    Outcome o = Call(kMethod, Typed({"7", "35", "the answer"}));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(), "sum: 42\nlabel: \"the answer\"\n---");
    // The reply shows the sum alone; the application's own line shows that both operands and the
    // label arrived as typed.
    EXPECT_TRUE(app_->WaitForStdout("[INFO]: called 7 + 35 (the answer)\n", 3000));

    // The lowest 32-bit signed value: adding 0 keeps it in range, so it must come through parsing,
    // call and decoding unchanged.
    o = Call(kMethod, Typed({"-2147483648", "0", "x y"}, true));
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(), R"({ "/demo/method[/demo]" : { "sum" : -2147483648, "label" : "x y" } })");

    // An error of the method's domain, named by the daemon's errors/ file.
    o = Call(kMethod, Typed({"2147483647", "1", "big"}, true));
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(),
              R"({ "/demo/method[/demo]" : { "errorDomain": "DemoErrors", "errorCode": "kOverflow" } })");
    // Shown, and still a failed call.
    EXPECT_EQ(o.rc, -1);

    // Bad arguments never reach the application. Its line of the last call may
    // reach the pipe after the reply reached this process: counted once it is there.
    ASSERT_TRUE(app_->WaitForStdout("[INFO]: called 2147483647 + 1 (big)\n", 3000));
    // A baseline and not a fixed number, because the application is shared and earlier calls are
    // in its output too.
    const std::size_t calls = app_->CountStdout("[INFO]: called ");
    o = Call(kMethod, Typed({"7", "35"}));
    EXPECT_EQ(o.code(), Code::PARAM_NUMBER_MISMATCH);
    EXPECT_EQ(o.text(), "The number of parameters is not the same.");
    EXPECT_EQ(o.rc, -1);
    // Three values, so the count is right, but 2147483648 is one more than a 32-bit signed operand
    // can hold. The call must fail on the value and not on the number of arguments.
    o = Call(kMethod, Typed({"7", "2147483648", "x"}));
    EXPECT_EQ(o.code(), Code::INPUT_PARAM_ERROR);
    EXPECT_EQ(o.rc, -1);
    o = Call("/demo/method", Typed({"7", "35", "x"}));
    EXPECT_EQ(o.code(), Code::UNKNOWN_METHOD) << "the method has the instance /demo";
    EXPECT_EQ(app_->CountStdout("[INFO]: called "), calls);
}

TEST_F(Integration, TheMethodAnswersArgumentsFromAJsonFile) {
    Outcome o = Call(kMethod, FromFile("args.json", R"({"1": -5, "2": 12, "3": "from a file"})"));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(), "sum: 7\nlabel: \"from a file\"\n---");
    EXPECT_TRUE(app_->WaitForStdout("[INFO]: called -5 + 12 (from a file)\n", 3000));

    // Position 2 is left out: two entries for three arguments. The code is the same as for
    // typed-in arguments, but the text is the one for files.
    o = Call(kMethod, FromFile("short.json", R"({"1": 1, "3": "x"})"));
    EXPECT_EQ(o.code(), Code::PARAM_NUMBER_MISMATCH);
    EXPECT_EQ(o.text(), "The number of param in input jsonfile is not the same.");
}

TEST_F(Integration, TheToolsDemoPrintsTheListsAndTheDecodedReply) {
    ProcessOptions o;
    o.argv = {Bin("tix_tools_demo")};
    o.env = {{"TIX_RUNTIME_DIR", Dir() / "rt"}, {"TIX_LOG_FILE", Dir() / "tools_demo.log"}};
    RunResult r = RunAskingDaemon(o, 20000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The fragments end at "pub=" or "server=", so the names that follow are not checked. Run
    // without arguments, the tool makes the call with 7, 35 and "the answer" itself.
    for (const char* line :
         {"== wardend instances: 41\n", "  /demo/dds_event[demo]  DDS topic DemoTopic domain 4  pub=",
          "  /demo/someip_event[demo]  SOME/IP  pub=",
          "  /demo/method[/demo]  request=/demo/Operand, /demo/Operand, /demo/Label  reply=/demo/CalcResult  "
          "server=",
          "  /demo/field  type=/demo/Tick  server=",
          "== call /demo/method[/demo] \"7\" \"35\" \"the answer\"\n",
          "[INFO]: reply (11)\nsum: 42\nlabel: \"the answer\"\n---\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    }
    // Matches only if the application's node is the first entry under the heading.
    EXPECT_NE(r.out.find("== nodes\n  /tix_demo_app["), std::string::npos) << r.out;

    WriteFile(Dir() / "demo.json", R"({"1": 1, "2": 2, "3": "three"})");
    // Only argv is replaced; the environment set above stays for the remaining runs. The file's 1
    // and 2 give the sum 3.
    o.argv = {Bin("tix_tools_demo"), "--json", Dir() / "demo.json"};
    r = RunAskingDaemon(o, 20000);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("sum: 3\nlabel: \"three\"\n---\n"), std::string::npos) << r.out;
    // One value for three arguments: the tool has to print the reason and pass the failure on in
    // its exit status.
    o.argv = {Bin("tix_tools_demo"), kMethod, "1"};
    r = RunAskingDaemon(o, 20000);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("[ERROR]: result 5\nThe number of parameters is not the same.\n"), std::string::npos)
        << r.out;
}

// What the bag writer takes of an event: the daemon's record, its type text
// and the current sample.
class RecordedEvent : public tix::tixbag::EventMsgInfo {
  public:
    RecordedEvent(w::EventRegisterInfo info, std::string definition)
        : info_(std::move(info)), definition_(std::move(definition)) {}
    std::int32_t Init() override { return 0; }
    // Replaces the previous sample. The test uses one object for both messages and exchanges the
    // buffer between the writes.
    void SetBuffer(std::vector<std::uint8_t>&& buffer) override { buffer_ = std::move(buffer); }
    // The getters hand out references into this object, so they last no longer than it does, and
    // this one shows the new content after the next SetBuffer.
    const std::vector<std::uint8_t>& GetBuffer() const override { return buffer_; }
    bool GetEventInfoStatus() const override { return true; }
    const w::EventRegisterInfo& GetEventInfo() const override { return info_; }
    const std::string& GetEventDataTypeRef() const override { return definition_; }

  private:
    w::EventRegisterInfo info_;
    std::string definition_;
    std::vector<std::uint8_t> buffer_;
};

TEST_F(Integration, ABagOfTheApplicationsEventReadsBack) {
    std::vector<w::EventInfoWithPubSub> found;
    ASSERT_EQ(TixCommon::Query(kAny, "/demo/dds_event[demo]", found), 0);
    ASSERT_EQ(found.size(), 1u);
    // A copy, which the reference to the DDS settings below points into and which later goes into
    // the recorded event.
    const w::EventRegisterInfo info = found[0].eventRegisterInfo;
    const auto& dds = info.driverEventInfo.at(w::DriverType::DDS).ddsEventInfo;
    w::proxy::methods::QueryDataType::Output type;
    ASSERT_TRUE(Await(Daemon()->QueryDataType(info.dataType), type));
    ASSERT_NE(type.dataTypeJson.find("\"Subelements\""), std::string::npos) << type.dataTypeJson;

    // Join the event as the recorder would: from the daemon's transport settings.
    auto config = std::make_shared<tix::com::config::DDSEventConfig>("bag_demo_dds_event", false);
    config->SetDomainId(static_cast<std::int16_t>(dds.domainId));
    config->SetEventTopicName(dds.topicName);
    tix::com::config::Config::AddDDSEventConfig(config);
    // Declared before the node and the subscription, and so destroyed after them: the callback
    // refers to both the mutex and the samples. It and the polling below lock the mutex for each
    // access.
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> samples;
    tix::com::NodeHandle node("/tixtools/e2e");
    auto sub = node.Subscribe("bag_demo_dds_event", 10, [&](tix::cm::type::RecvBuffer buffer) {
        std::lock_guard<std::mutex> lock(mutex);
        // Copies the bytes, so the samples do not depend on the receive buffer once the callback
        // has returned.
        samples.emplace_back(buffer.data(), buffer.data() + buffer.size());
    });
    ASSERT_TRUE(sub);
    ASSERT_TRUE(Eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            // The loops below use the first two samples; more may have come in between two polls.
            return samples.size() >= 2;
        },
        5000));
    // Ends the reception before the samples are read below, where no lock is taken.
    node.Shutdown();

    tix::tixbag::TixBagWriter writer("demo", "2.7", tix::tixbag::FileCompressionType::NONE, Dir().Path());
    ASSERT_EQ(writer.Init(), 0);
    auto msg = std::make_shared<RecordedEvent>(info, type.dataTypeJson);
    for (std::size_t i = 0; i < 2; ++i) {
        // SetBuffer takes its argument over, so it is given a copy: the original is compared with
        // what the reader returns.
        msg->SetBuffer(std::vector<std::uint8_t>(samples[i]));
        // Made-up time stamps, 1000 and 1001, so that the values read back can be compared
        // exactly.
        ASSERT_EQ(writer.Write(msg, 1000 + i), 0);
    }
    // The bag is finished before a reader opens it under the name the writer gave it.
    ASSERT_EQ(writer.Stop(), 0);

    tix::tixbag::TixBagReader reader(writer.GetTargetFileName());
    ASSERT_EQ(reader.Init(), 0);
    const auto bag = reader.GetBagInfo();
    EXPECT_EQ(bag.msgCount_, 2u);
    ASSERT_EQ(bag.eventInfos_.count("/demo/dds_event[demo]"), 1u);
    EXPECT_EQ(bag.eventInfos_.at("/demo/dds_event[demo]").dataType_, "/demo/Tick");
    EXPECT_EQ(bag.eventInfos_.at("/demo/dds_event[demo]").domainId_, 4);
    ASSERT_TRUE(TixCommon::QueryAllDataType(Locator::GetInstance()->GetCurrentProxyList()));
    std::vector<std::string> decoded;
    for (std::size_t i = 0; i < 2; ++i) {
        tix::tixbag::TixBagReader::EventMsg read;
        // The return value tells the messages apart: 2 for the first, 3 for the second, which is
        // the last one in the bag.
        ASSERT_EQ(reader.ReadEventMsg(read, 0), i == 0 ? 2 : 3);
        // Has to come before Deserialize, which is handed the payload by move.
        EXPECT_EQ(read.data_, samples[i]);
        EXPECT_EQ(read.timeStamp_, 1000 + i);
        // The payload decodes with the definition the daemon gave.
        tix::TixDeserializer decoder(
            tix::TixDeserializer::Protocol::DDS,
            [](tix::TixDeserializer::DefinitionTable& table) {
                table = tix::TixDatatypeManager::TixDatatypeManager::GetInstance().GetDataTypeJsonList();
                return true;
            },
            0, w::StructSerializationPolicy{}, 1);
        decoded.push_back(decoder.Deserialize(read.eventName_, "/demo/Tick", std::move(read.data_), {}));
    }
    ASSERT_EQ(decoded.size(), 2u);
    for (const auto& text : decoded) {
        // The tick caught depends on when the subscription joined, so only the fixed beginnings of
        // both members are compared.
        EXPECT_EQ(text.rfind("count: ", 0), 0u) << text;
        EXPECT_NE(text.find("\ntext: \"tick "), std::string::npos) << text;
    }
}

TEST_F(Integration, AnApplicationKilledWithMinus9IsOfflineAtTheNextQuery) {
    // An application of its own, so that killing it leaves the shared one running for the other
    // tests and for the comparison below.
    auto app = StartApp("_k");
    ASSERT_TRUE(app->WaitForStdout("READY", 10000));
    ASSERT_TRUE(Eventually(
        [] {
            std::vector<w::EventInfoWithPubSub> out;
            // Both applications register /demo/method, so two records mean that the second one's
            // method has arrived as well as its event.
            return TixCommon::Query(kAny, "/demo/dds_event[demo_k]", out) == 0 && out.size() == 1 &&
                   out[0].isPubOnline && Methods("/demo/method").size() == 2;
        },
        10000));
    // Shows that the method answers before the kill; the same call at the end must no longer find
    // it.
    ASSERT_EQ(Call("/demo/method[/demo_k]", Typed({"1", "2", "k"})).text(), "sum: 3\nlabel: \"k\"\n---");

    // SIGKILL cannot be caught, so the application has no chance to withdraw its event or method
    // itself.
    app->Signal(SIGKILL);
    // Wait reports an end by a signal as the negative signal number, here -9.
    EXPECT_EQ(app->Wait(5000), -SIGKILL);
    // The daemon hears of the end through the runtime's client report, which
    // runs on its own (late on a busy machine): wait until the tools no
    // longer see the killed one offering its event.
    ASSERT_TRUE(Eventually(
        [] {
            std::vector<w::EventInfoWithPubSub> out;
            // The query itself has to succeed: an empty list from a failed one does not count as
            // offline.
            return TixCommon::Query(kAny, "/demo/dds_event[demo_k]", out) == 0 && out.empty();
        },
        10000));
    // The daemon's answer: the killed application's record stays, its
    // publisher offline (under the daemon's offline instance name); the
    // other application's is online. Both offer the same SOME/IP service
    // instance, so the daemon holds one SOME/IP record, the killed one's.
    const std::map<std::string, std::vector<std::string>> stillOnline{{"/demo/dds_event", {"demo"}},
                                                                      {"/demo/someip_event", {}}};
    // Maps each event name to the instances that must be online. /demo/dds_event has two records,
    // demo online and one offline; /demo/someip_event has one, offline.
    for (const auto& event : stillOnline) {
        w::proxy::methods::QueryEventInfo::Output answer;
        ASSERT_TRUE(Await(Daemon()->QueryEventInfo(event.first), answer));
        std::vector<std::string> online;
        std::size_t offline = 0;
        for (const auto& e : answer.eventInfoList) {
            const auto& side = e.eventRegisterInfo.driverEventInfo.begin()->second;
            // Each record uses one binding and the other's instance name is expected to be empty,
            // so joining the two gives the name for either kind.
            const std::string instance =
                side.ddsEventInfo.instanceShortName + side.someipEventInfo.instanceShortName;
            if (e.isPubOnline) {
                online.push_back(instance);
            } else {
                ++offline;
                EXPECT_EQ(instance.rfind("/OfflinePubEvent_", 0), 0u) << instance;
            }
        }
        EXPECT_EQ(online, event.second) << event.first;
        EXPECT_EQ(offline, 1u) << event.first;
    }
    // The tools show nobody offering them any more.
    std::vector<w::EventInfoWithPubSub> out;
    // Where the daemon's own answer still has the offline record, the tools' query succeeds with
    // an empty list.
    ASSERT_EQ(TixCommon::Query(kAny, "/demo/dds_event[demo_k]", out), 0);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(TixCommon::Query(kAny, "/demo/dds_event[demo]", out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].isPubOnline);
    // A record of the killed application may still be listed, but only as offline; any other must
    // be online.
    for (const auto& m : Methods("/demo/method")) {
        const bool killed =
            m.methodRegisterInfo.driverMethodInfo.at(w::DriverType::DDS).ddsMethodInfo.instanceShortName ==
            "/demo_k";
        EXPECT_EQ(m.isPubOnline, !killed);
    }
    EXPECT_EQ(Call("/demo/method[/demo_k]", Typed({"1", "2", "k"})).code(), Code::UNKNOWN_METHOD);
    // The other application still answers.
    EXPECT_EQ(Call(kMethod, Typed({"1", "2", "still"})).code(), Code::REPLY);
}

}  // namespace
