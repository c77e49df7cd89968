// The method-call back-end against a server process: lookup through a stand-in daemon,
// request encoding from typed-in text and from a JSON file, the call over the local
// runtime, the decoded reply and every result code.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "process.h"
#include "tix/com/config/config_store.h"
#include "tix/com/testing/testing.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tools/methodcall/tix_method_call.h"
#include "tix/tools/tix_log.h"

using namespace tix::e2e;
using tix::tixmethodcall::CallOptions;
using tix::tixmethodcall::MethodCallInfo;
using tix::tixmethodcall::TixMethodCall;
using Code = tix::tixmethodcall::TixmethodCallType;
namespace lg = ara::vandu::common::log;

namespace {

// TIX_RUNTIME_DIR is Dir()/rt for the whole program, from before the runtime's first use.
const bool gEnv = !tix::testsupport::ProgramRuntimeDir("tix-e2e-methodcall").Path().empty();

// Uses the same directory name as gEnv above, so the JSON files of the tests and the rt folder
// handed to the server sit under one root.
const TempDir& Dir() {
    return tix::testsupport::ProgramRuntimeDir("tix-e2e-methodcall").Root();
}

struct Outcome {
    bool init{false};
    int rc{0};
    std::vector<std::pair<Code, MethodCallInfo>> results;

    Code code() const { return results.empty() ? static_cast<Code>(0) : results.front().first; }
    std::string text() const { return results.empty() ? "<none>" : results.front().second.resultText; }
    std::string e2e() const { return results.empty() ? "<none>" : results.front().second.e2eResult; }
    std::string reason() const { return results.empty() ? "<none>" : results.front().second.reason; }
};

CallOptions Params(std::vector<std::string> params) {
    CallOptions o;
    o.params = std::move(params);
    return o;
}

// The stream is a temporary that closes at the end of its statement, so the content is on disk
// before the path is handed on.
CallOptions File(const std::string& name, const std::string& content) {
    const std::string path = Dir() / name;
    std::ofstream(path) << content;
    CallOptions o;
    o.jsonPath = path;
    // One typed-in argument would be a count mismatch for calc, which takes two. A test that gets
    // a reply therefore shows that the JSON file wins over params.
    o.params = {"ignored"};
    return o;
}

// One server process serves the whole suite, while the log capture is taken anew for each test.
// Run() makes a fresh TixMethodCall, whose callback fills an Outcome; Called() then checks the
// server's own output for the bytes that arrived. The server's output spans all tests, so a test
// that counts calls must take its own starting count.
class MethodCallE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tix::TixLog::InitLog();
        ProcessOptions o;
        o.argv = {Bin("methodcall_server"), "1"};
        // The server must get the same runtime directory as this program, otherwise the two would
        // not meet over the local runtime.
        o.env["TIX_RUNTIME_DIR"] = Dir() / "rt";
        // The static pointer owns the process from here on; TearDownTestSuite deletes it.
        server_ = Process::Start(o).release();
        // No test may call before the server has announced that it is ready.
        ASSERT_TRUE(server_->WaitForStdout("READY", 10000)) << server_->Stderr();
    }
    static void TearDownTestSuite() {
        server_->Signal(SIGTERM);
        // The server has to end by itself with status 0 after SIGTERM. It is deleted only
        // afterwards, since the failure message still reads its log.
        EXPECT_EQ(server_->Wait(5000), 0) << server_->Stderr();
        delete server_;
    }
    void SetUp() override { capture_ = lg::LogManager::GetInstance().Capture(); }
    // Runs after a failed ASSERT too, so a forced client failure cannot leak into the next test.
    void TearDown() override { tix::com::testing::ResetSwitches(); }

    Outcome Run(const std::string& method, const CallOptions& options) {
        Outcome o;
        TixMethodCall call;
        o.init = call.Init(method, options,
                           [&o](MethodCallInfo info, Code code) { o.results.emplace_back(code, info); });
        EXPECT_TRUE(o.init) << method;
        o.rc = call.Call();
        EXPECT_LE(o.results.size(), 1u) << "one result per call";
        return o;
    }
    // The server saw a call of the method with these request bytes.
    bool Called(const std::string& method, const std::string& hex) const {
        // The closing newline pins the end of the request: without it, a request with further
        // bytes after the expected ones would match as well.
        return server_->WaitForStdout("CALLED " + method + " " + hex + "\n", 3000);
    }

    // What the call logged, shown when a result is not the one expected.
    std::string Logged() const {
        std::string all;
        for (const std::string& line : capture_->Texts()) {
            all += line + "\n";
        }
        return all;
    }

    static Process* server_;
    std::shared_ptr<lg::CaptureSink> capture_;
};

Process* MethodCallE2E::server_ = nullptr;

TEST_F(MethodCallE2E, TypedInArgumentsReachTheServerAndTheReplyIsDecoded) {
    const Outcome o = Run("calc", Params({"7", "on"}));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.code(), Code::REPLY) << o.text() << "\n" << Logged() << server_->Stderr();
    EXPECT_EQ(o.text(), "a: 7\nb: \"on\"\n---");
    // The number is stored low byte first, 7 as 0700. The count follows without padding in four
    // bytes, 02000000, and the string has no terminator.
    EXPECT_TRUE(Called("calc",
                       "070002000000"
                       "6f6e"));  // u16 7, then the string's count and bytes
    EXPECT_TRUE(capture_->Contains("requestTopicName_: calc_req"));
    EXPECT_TRUE(capture_->Contains("MethodInfoWithPubSub list size is 1"));

    // 65535 is the largest uint16, and the blank shows that a string argument is not split. The
    // one-line form puts the method name around the members and drops the closing "---".
    CallOptions oneLine = Params({"65535", "x y"});
    oneLine.untypeset = true;
    EXPECT_EQ(Run("calc", oneLine).text(), R"({ "calc" : { "a" : 65535, "b" : "x y" } })");

    // A second Init on the same object is refused and changes nothing.
    TixMethodCall call;
    // A null callback is enough because Call() is never run on this object.
    ASSERT_TRUE(call.Init("calc", Params({"1", "a"}), nullptr));
    EXPECT_FALSE(call.Init("other", Params({}), nullptr));
    EXPECT_TRUE(capture_->Contains("[TixMethodCall] Has been initialized, only need to initialize once."));
    EXPECT_EQ(call.GetMethodName(), "calc");
}

TEST_F(MethodCallE2E, ArgumentsFromAJsonFile) {
    // The keys are argument positions counted from 1. Positions 1 and 2 are present, so the
    // surplus "5" is ignored, whereas a surplus typed-in argument is refused.
    Outcome o = Run("calc", File("ok.json", R"({"1": 7, "2": "on", "5": 9})"));
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(), "a: 7\nb: \"on\"\n---");

    // Position 1 is missing. The code is the one for a wrong typed-in count, but the text names
    // the JSON file.
    o = Run("calc", File("gap.json", R"({"2": "on"})"));
    EXPECT_EQ(o.code(), Code::PARAM_NUMBER_MISMATCH);
    EXPECT_EQ(o.text(), "The number of param in input jsonfile is not the same.");
    EXPECT_EQ(o.rc, -1);

    o = Run("calc", File("bad.json", R"({"1": 7,)"));
    EXPECT_EQ(o.code(), Code::JSON_FILE_FORMAT_ERROR);
    // The content is eight bytes long, so byte 8 is the end of the input, where the parser still
    // wanted a member name after the comma.
    EXPECT_EQ(o.reason(), "Missing a name for object member (at byte 8)");  // printed below the code's line

    // Built by hand, since File() would create the file.
    CallOptions missing;
    missing.jsonPath = Dir() / "none.json";
    o = Run("calc", missing);
    EXPECT_EQ(o.code(), Code::JSON_FILE_MISSING);
    EXPECT_EQ(o.text(), "The input jsonfile unexisted!");
    EXPECT_TRUE(capture_->Contains("Input params is not right or serialize failed."));
}

// The server reports its calls from a 5 ms poll: the count of "CALLED" lines once it
// stopped changing for a few polls.
std::size_t SettledCalls(const Process& server) {
    std::size_t before = server.CountStdout("CALLED ");
    for (;;) {
        // Six of the server's polls, so a call that has already arrived gets reported in between.
        // The loop has no limit of its own and ends only when two counts in a row agree; use it
        // while no calls are being made.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::size_t now = server.CountStdout("CALLED ");
        if (now == before) {
            return now;
        }
        before = now;
    }
}

TEST_F(MethodCallE2E, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // Lines still due from earlier tests have to be in before the starting count is taken, or they
    // would look like requests sent by this test.
    const std::size_t calls = SettledCalls(*server_);
    Outcome o = Run("calc", Params({"7"}));
    EXPECT_EQ(o.code(), Code::PARAM_NUMBER_MISMATCH);
    EXPECT_EQ(o.text(), "The number of parameters is not the same.");
    EXPECT_EQ(Run("calc", Params({"7", "on", "x"})).code(), Code::PARAM_NUMBER_MISMATCH);

    // The count is right here, so the conversion of the first argument is reached and fails. The
    // result text stays empty; only the log names the bad value.
    o = Run("calc", Params({"abc", "on"}));
    EXPECT_EQ(o.code(), Code::INPUT_PARAM_ERROR);
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(o.rc, -1);
    EXPECT_TRUE(capture_->Contains("[abc is not a legal uint16 number!]"));
    EXPECT_TRUE(capture_->Contains("Serialize failed for data U16"));

    // Two arguments again, but the mismatch is with the message definition, so the code is
    // INPUT_PARAM_ERROR and not PARAM_NUMBER_MISMATCH.
    o = Run("msgmismatch", Params({"7", "on"}));
    EXPECT_EQ(o.code(), Code::INPUT_PARAM_ERROR);
    EXPECT_TRUE(capture_->Contains("The number of parameters is not the same msg file"));
    // Settled once more, so that a late report would still be counted; an equal count means that
    // none of the calls above reached the server.
    EXPECT_EQ(SettledCalls(*server_), calls);
}

TEST_F(MethodCallE2E, LookupFiltersByInstanceAndDomain) {
    Outcome o = Run("nope", Params({}));
    EXPECT_EQ(o.code(), Code::UNKNOWN_METHOD);
    EXPECT_EQ(o.text(), "nope");
    EXPECT_EQ(o.rc, -1);
    // The only server registered the instance "/inst/a": a bare name does not match it.
    EXPECT_EQ(Run("icalc", Params({"1", "i"})).text(), "icalc");
    // The instance has to match with its leading slash: "inst/a" finds nothing, "/inst/a" gets a
    // reply.
    EXPECT_EQ(Run("icalc[inst/a]", Params({"1", "i"})).code(), Code::UNKNOWN_METHOD);
    o = Run("icalc[/inst/a]", Params({"1", "i"}));
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_TRUE(capture_->Contains("instanceShortName: /tixmethod/call/"));

    // Two matches are refused like none at all; the lookup does not pick one of them. The log
    // tells the cases apart by the size.
    o = Run("dup", Params({"1", "d"}));
    EXPECT_EQ(o.code(), Code::UNKNOWN_METHOD);
    EXPECT_TRUE(capture_->Contains("Unknown method or mergerd size is incorrect. size=2"));

    // The same method is found without a domain and in domain 3, but not in domain 4, so a given
    // domain narrows the lookup.
    CallOptions other = Params({"1", "x"});
    other.domainId = 4;
    EXPECT_EQ(Run("calc", other).code(), Code::UNKNOWN_METHOD);
    other.domainId = 3;
    EXPECT_EQ(Run("calc", other).code(), Code::REPLY);
}

TEST_F(MethodCallE2E, ReplyKindsAndTheirResultCodes) {
    // An error of the method's domain is decoded through the ERROR definition named after it.
    CallOptions oneLine = Params({"1", "e"});
    oneLine.untypeset = true;
    Outcome o = Run("calcerr", oneLine);
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(), R"({ "calcerr" : { "errorDomain": "CalcErrors", "errorCode": "kOverflow" } })");
    // The code is REPLY although the call returns -1: a decoded domain error is a reply to show,
    // yet still a failed call. Code and return value have to be checked separately.
    EXPECT_EQ(o.rc, -1);

    o = Run("calcfail", Params({"1", "f"}));
    EXPECT_EQ(o.code(), Code::REPLY_ERROR);
    EXPECT_EQ(o.text(), "Method response error");
    EXPECT_EQ(o.rc, -1);

    // A failed end-to-end check does not discard the reply. Here the data still decodes, so the
    // text is shown and the call returns 0; in the next case there is no text and the call returns
    // -1, with the same code and check result.
    o = Run("calce2e", Params({"2", "ok"}));
    EXPECT_EQ(o.code(), Code::E2E_CHECK_ERROR);
    EXPECT_EQ(o.e2e(), "kWrongSequence");
    EXPECT_EQ(o.text(), "a: 2\nb: \"ok\"\n---");
    EXPECT_EQ(o.rc, 0);

    o = Run("calce2ebad", Params({"2", "ok"}));
    EXPECT_EQ(o.code(), Code::E2E_CHECK_ERROR);
    EXPECT_EQ(o.e2e(), "kWrongSequence");
    EXPECT_EQ(o.text(), "");
    EXPECT_EQ(o.rc, -1);

    o = Run("fire", Params({"3", "go"}));
    EXPECT_EQ(o.code(), Code::FIRE_AND_FORGET);
    EXPECT_EQ(o.text(), "No methodOutput datatype.");
    EXPECT_EQ(o.rc, 0);
    // There is no reply to prove delivery, so the server's report has to.
    EXPECT_TRUE(Called("fire",
                       "030002000000"
                       "676f"));

    // The text is the same as for the fire-and-forget call above; only the code tells that a reply
    // did arrive.
    o = Run("noout", Params({"3", "n"}));
    EXPECT_EQ(o.code(), Code::REPLY);
    EXPECT_EQ(o.text(), "No methodOutput datatype.");
    EXPECT_EQ(Run("firstout", Params({"4", "f"})).text(), "a: 4\nb: \"f\"\n---");
}

// A fire-and-forget request that never went out is a failed call, never "Fire and forget.".
TEST_F(MethodCallE2E, AFireAndForgetRequestNotSentIsAFailedCall) {
    // The server waited for as long as calls wait for one.
    Outcome o = Run("firegone", Params({"3", "go"}));
    // Code and text equal those of an error reply such as calcfail gives, so the reason is what
    // tells the two apart.
    EXPECT_EQ(o.code(), Code::REPLY_ERROR);
    EXPECT_EQ(o.text(), "Method response error");
    EXPECT_EQ(o.reason(), "The request was not sent: no server of the method was reached.");
    EXPECT_EQ(o.rc, -1);

    // Stopped while it waits: failed too, but without a claim on what went out.
    TixMethodCall call;
    Outcome stopped;
    ASSERT_TRUE(call.Init("firegone", Params({"3", "go"}), [&stopped](MethodCallInfo info, Code code) {
        stopped.results.emplace_back(code, info);
    }));
    // Call() blocks, so it needs its own thread for Stop() to be called from this one. A deferred
    // launch would not start it before get().
    auto rc = std::async(std::launch::async, [&call] { return call.Call(); });
    ASSERT_TRUE(Eventually([&] { return capture_->Contains("Normal method: firegone"); }, 10000)) << Logged();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the call's own limit
    call.Stop();
    // Taking the return value first also waits for the other thread, which fills stopped.results
    // through the callback; only then may they be read here.
    EXPECT_EQ(rc.get(), -1);
    ASSERT_EQ(stopped.results.size(), 1u);
    EXPECT_EQ(stopped.code(), Code::REPLY_ERROR);
    EXPECT_EQ(stopped.text(), "Method response error");
    EXPECT_EQ(stopped.reason(), "");
}

TEST_F(MethodCallE2E, SomeipArgumentsFollowTheRequestTree) {
    // TLV arguments: tag 0x1001 and the u16, tag 0x4002 and the string with its length field.
    Outcome o = Run("scalc", Params({"7", "on"}));
    EXPECT_EQ(o.code(), Code::REPLY) << o.text();
    EXPECT_EQ(o.text(), "a: 7\nb: \"on\"\n---");
    // Numbers are stored high byte first here, 7 as 0007, unlike in the calc request. The length 6
    // covers the UTF-8 byte order mark efbbbf, the two letters and a closing zero byte.
    EXPECT_TRUE(Called("scalc",
                       "10010007"
                       "4002"
                       "00000006"
                       "efbbbf6f6e00"));

    // The optional second argument left out: neither tag nor bytes.
    o = Run("scalc", Params({"8", "optional_null"}));
    EXPECT_EQ(o.text(), "a: 8\n---");
    EXPECT_TRUE(Called("scalc", "10010008"));
    // A JSON null leaves the argument out just as the typed-in word optional_null does.
    EXPECT_EQ(Run("scalc", File("null.json", R"({"1": 9, "2": null})")).text(), "a: 9\n---");

    // The first argument has a tag but is not optional, so it cannot be left out.
    o = Run("scalc", Params({"optional_null", "on"}));
    EXPECT_EQ(o.code(), Code::INPUT_PARAM_ERROR);
    EXPECT_TRUE(
        capture_->Contains("[May be Input is not optional value or is not enable tlv][isOptional=false, "
                           "isTlv=true]"));

    // 300 letters, three bytes of byte order mark and the closing zero make 304, more than the 255
    // that a length field of one byte can hold.
    o = Run("slong", Params({std::string(300, 'x')}));
    EXPECT_EQ(o.code(), Code::LENGTH_FIELD_OVERFLOW);
    EXPECT_EQ(o.text(), "");
    EXPECT_TRUE(capture_->Contains("Check length field size failed[fieldSize1, dataLength=304]"));
}

TEST_F(MethodCallE2E, ClientFailuresAndTheDriverChoice) {
    tix::com::testing::SetInvalidMethodClient(true);
    Outcome o = Run("calc", Params({"1", "a"}));
    EXPECT_EQ(o.code(), Code::DDS_CLIENT_FAILED);
    EXPECT_EQ(o.text(), "New DDS sub failed for method: calc");
    EXPECT_EQ(o.rc, -1);
    // Reset in mid-test so that the SOME/IP case below fails through its own switch alone.
    tix::com::testing::ResetSwitches();

    tix::com::testing::SetSomeipAppInitState(1);
    o = Run("scalc", Params({"1", "a"}));
    EXPECT_EQ(o.code(), Code::SOMEIP_CLIENT_FAILED);
    EXPECT_EQ(o.text(), "New SOMEIP sub failed for method: scalc");
    tix::com::testing::ResetSwitches();

    // Registered for both drivers: called over DDS.
    TixMethodCall call;
    std::vector<Code> codes;
    // Run() keeps its call object to itself, and GetProtocol() is needed afterwards, so the call
    // is made by hand.
    ASSERT_TRUE(
        call.Init("both", Params({"5", "b"}), [&codes](MethodCallInfo, Code c) { codes.push_back(c); }));
    EXPECT_EQ(call.Call(), 0);
    // Comparing the whole vector checks the code and that the callback ran exactly once.
    EXPECT_EQ(codes, std::vector<Code>{Code::REPLY});
    EXPECT_EQ(call.GetProtocol(), 0);
    // The bytes confirm the driver: low byte first and no tags, as in the calc request, not the
    // tagged layout of scalc.
    EXPECT_TRUE(Called("both",
                       "050001000000"
                       "62"));
}

TEST_F(MethodCallE2E, TheRuntimeConfigurationFollowsTheRegistration) {
    CallOptions dds = Params({"1", "c"});
    dds.ddsNetwork = "127.0.0.1";
    // The call has to come first, since the configuration read below is the one registered under
    // the method's name for it. The check error is the normal outcome of calce2e, not a failure of
    // this test.
    ASSERT_EQ(Run("calce2e", dds).code(), Code::E2E_CHECK_ERROR);
    const auto d = tix::com::config::Config::GetDDSMethodConfig("calce2e");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetDomainId(), 3);
    EXPECT_EQ(d->GetServiceId(), 0x1234);
    EXPECT_EQ(d->GetInstanceId(), 1);
    EXPECT_EQ(d->GetRequestTopicName(), "calce2e_req");
    EXPECT_EQ(d->GetReplyTopicName(), "calce2e_rep");
    EXPECT_EQ(d->GetNetwork(), "127.0.0.1");
    EXPECT_EQ(d->GetRequestWriterQos().GetTransportMode(), 1);
    EXPECT_EQ(d->GetTransportRole(), 0);
    EXPECT_TRUE(d->IsEnableE2E());
    // Only the prefix is compared; what follows it is left open.
    EXPECT_EQ(d->GetInstanceShortName().rfind("/tixmethod/call/", 0), 0u);
    EXPECT_TRUE(capture_->Contains("ddsNet: 127.0.0.1"));

    CallOptions someip = Params({"1", "s"});
    someip.someipNetwork = "lo";
    ASSERT_EQ(Run("scalc", someip).code(), Code::REPLY);
    const auto m = tix::com::config::Config::GetSOMEIPMethodConfig("scalc");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetMethodId(), 7);
    EXPECT_EQ(m->GetNetwork(), "lo");
    EXPECT_EQ(m->GetTransportMode(), 0) << "reliable";
    EXPECT_FALSE(m->IsEnableE2E());
    // The service entry is looked up by service, instance and network together, so "lo" has to be
    // the network given in the options above.
    const auto s = tix::com::config::Config::GetSOMEIPServiceConfig(0x1234, 1, "lo");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetMajorVersion(), 1);
    EXPECT_TRUE(capture_->Contains("someipNet: lo"));
    EXPECT_TRUE(capture_->Contains("isReliable=true"));
}

TEST_F(MethodCallE2E, StopEndsACallThatWaitsForItsReply) {
    TixMethodCall call;
    std::vector<std::pair<Code, std::string>> results;
    ASSERT_TRUE(call.Init("hang", Params({"1", "h"}),
                          [&results](MethodCallInfo i, Code c) { results.emplace_back(c, i.resultText); }));
    auto pending = std::async(std::launch::async, [&call] { return call.Call(); });
    // Once the server has reported the request, the call can only be waiting for its reply.
    // Stopping earlier would test the unsent case, which firegone covers.
    ASSERT_TRUE(Called("hang",
                       "010001000000"
                       "68"));
    call.Stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // get() joins the calling thread, so results can be read without a lock from here on.
    EXPECT_EQ(pending.get(), -1);
    call.Stop();  // a second shutdown of the handle is harmless
    // Counted after the second Stop(), which must not deliver another result.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, Code::REPLY_ERROR);
    EXPECT_EQ(results[0].second, "Method response error");
}

}  // namespace
