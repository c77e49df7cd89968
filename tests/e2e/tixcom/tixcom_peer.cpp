// One side of a tix::com exchange, driven by the end-to-end tests:
//   tixcom_peer pub    (--dds D:TOPIC | --someip S:I:E) [--raw] [--count N] [--subs K] [--forever] [--size B]
//   tixcom_peer sub    (--dds D:TOPIC | --someip S:I:E) [--raw] [--slow-ms M]
//   tixcom_peer fieldserver --field S:I:BASE [--get-reply SPEC] [--set-reply SPEC]
//   tixcom_peer fieldclient --field S:I:BASE          (stdin: "get", "set VALUE")
//   tixcom_peer methodserver (--dds-method D:TOPIC | --someip-method S:I:M) --reply SPEC
//   tixcom_peer call   (--dds-method D:TOPIC | --someip-method S:I:M) --request TEXT --timeout MS
// SPEC: value:TEXT, echo, error:DOMAIN:CODE, failure, none, drop; ",e2e=N" appends an E2E state.
// Every peer prints "ready" once its entities exist and ends at the end of stdin.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tix/com/config/config_store.h"
#include "tix/com/init.h"
#include "tix/com/node_handle.h"
#include "tix/com/testing/testing.h"
#include "tix/testsupport/wait.h"

using namespace tix::com;
using tix::cm::type::RecvBuffer;
using tix::common::serialize::ShapeShifter;
namespace tt = tix::com::testing;

namespace {

// Waits of the peer itself (subscribers found, samples flushed): generous, and
// longer under the sanitizers.
int WaitMs(int ms) {
    // Multiplies a nominal limit by DeadlineScale(): with a scale of 3, the 5000 ms that RunPub
    // asks for become 15000 ms. The --timeout and --slow-ms values do not pass through here and
    // are used as given.
    return ms * tix::testsupport::DeadlineScale();
}

// Held by Say while it writes a line, so that output from a subscription handler and from the main
// thread cannot mix within one line.
std::mutex gOut;
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    // std::endl flushes. Standard output to a pipe is block-buffered, so without the flush a
    // driver waiting for "ready" could wait until the peer exits.
    std::cout << line << std::endl;
}

// Keeps empty parts in the middle but drops one at the end: "1::3" gives "1", "" and "3", while
// "1:2:" gives two parts. An empty string gives an empty vector, on which at(0) throws.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, sep)) {
        out.push_back(part);
    }
    return out;
}

struct Args {
    std::string role;
    std::string dds, someip, field, ddsMethod, someipMethod;
    // The method server answers "ok" unless told otherwise. An empty getReply or setReply means
    // the option was not given, and RunFieldServer then sets no reply for that direction.
    std::string reply = "value:ok", getReply, setReply, request;
    bool raw{false}, forever{false};
    int count{1}, subs{1}, slowMs{0}, timeoutMs{1000}, size{0};
};

Args Parse(int argc, char** argv) {
    Args a;
    a.role = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i) {
        std::string k = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. A missing
        // value becomes an empty string, which makes std::stoi throw for the numeric options.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        // An option that matches no branch is skipped without a message, and a repeated option
        // keeps its last value.
        if (k == "--dds")
            a.dds = next();
        else if (k == "--someip")
            a.someip = next();
        else if (k == "--field")
            a.field = next();
        else if (k == "--dds-method")
            a.ddsMethod = next();
        else if (k == "--someip-method")
            a.someipMethod = next();
        else if (k == "--reply")
            a.reply = next();
        else if (k == "--get-reply")
            a.getReply = next();
        else if (k == "--set-reply")
            a.setReply = next();
        else if (k == "--request")
            a.request = next();
        else if (k == "--raw")
            a.raw = true;
        else if (k == "--forever")
            a.forever = true;
        else if (k == "--count")
            a.count = std::stoi(next());
        else if (k == "--subs")
            a.subs = std::stoi(next());
        else if (k == "--slow-ms")
            a.slowMs = std::stoi(next());
        else if (k == "--timeout")
            a.timeoutMs = std::stoi(next());
        else if (k == "--size")
            a.size = std::stoi(next());
    }
    return a;
}

// Registers the event under the name "ev", as a tool would.
void RegisterEvent(const Args& a) {
    // --dds wins when both options are given. With neither, Split returns nothing for the empty
    // someip text and at(0) throws.
    if (!a.dds.empty()) {
        auto p = Split(a.dds, ':');
        auto c = std::make_shared<config::DDSEventConfig>("ev", false);
        // "5:/tick" becomes domain 5 and topic "/tick". A topic cannot contain a colon, since just
        // the second part is used.
        c->SetDomainId(static_cast<std::int16_t>(std::stoi(p.at(0))));
        c->SetEventTopicName(p.at(1));
        c->SetDPRawDataFlag(a.raw);
        config::Config::AddDDSEventConfig(c);
    } else {
        auto p = Split(a.someip, ':');
        // The service and its event are built from the same S and I, and both are bound to the
        // network "lo", so the two ends of an exchange have to run on one host.
        auto s = std::make_shared<config::SOMEIPServiceConfig>(std::stoi(p.at(0)), std::stoi(p.at(1)));
        s->SetNetwork("lo");
        config::Config::AddSOMEIPServiceConfig(s);
        auto e = std::make_shared<config::SOMEIPEventConfig>("ev", std::stoi(p.at(0)), std::stoi(p.at(1)),
                                                             std::stoi(p.at(2)), false);
        e->SetNetwork("lo");
        config::Config::AddSOMEIPEventConfig(e);
    }
}

// Stores the method under the name "m", which RunMethodServer and RunCall use to find it. As in
// RegisterEvent, the DDS form wins and SOME/IP is the fallback.
void RegisterMethod(const Args& a) {
    if (!a.ddsMethod.empty()) {
        auto p = Split(a.ddsMethod, ':');
        auto c = std::make_shared<config::DDSMethodConfig>("m");
        c->SetDomainId(static_cast<std::int16_t>(std::stoi(p.at(0))));
        c->SetRequestTopicName(p.at(1));
        config::Config::AddDDSMethodConfig(c);
    } else {
        auto p = Split(a.someipMethod, ':');
        config::Config::AddSOMEIPMethodConfig(std::make_shared<config::SOMEIPMethodConfig>(
            "m", std::stoi(p.at(0)), std::stoi(p.at(1)), std::stoi(p.at(2))));
    }
}

// One BASE yields three ids: the notifier takes BASE, the getter BASE + 1 and the setter BASE + 2,
// so "10:1:100" uses 100, 101 and 102. Server and client both register through here and therefore
// agree as long as they get the same option.
void RegisterField(const Args& a) {
    auto p = Split(a.field, ':');
    const auto sid = static_cast<std::uint16_t>(std::stoi(p.at(0)));
    const auto iid = static_cast<std::uint16_t>(std::stoi(p.at(1)));
    const auto base = static_cast<std::uint16_t>(std::stoi(p.at(2)));
    auto f = std::make_shared<config::SOMEIPFieldConfig>(
        "f", std::make_shared<config::SOMEIPServiceConfig>(sid, iid));
    f->SetNotifyConfig(std::make_shared<config::SOMEIPEventConfig>("f", sid, iid, base, true));
    f->SetGetterConfig(std::make_shared<config::SOMEIPMethodConfig>("f", sid, iid, base + 1));
    f->SetSetterConfig(std::make_shared<config::SOMEIPMethodConfig>("f", sid, iid, base + 2));
    config::Config::AddSOMEIPFieldConfig(f);
}

// Splits at commas first and at colons second: "error:7:3,e2e=2" sets an application error with
// domain 7, code 3 and E2E state 2. A value therefore cannot contain a comma or a colon;
// "value:a:b" sends "a". An unknown first word leaves the spec at its defaults, and empty text
// throws.
tt::ReplySpec ParseSpec(const std::string& text) {
    tt::ReplySpec spec;
    auto parts = Split(text, ',');
    auto p = Split(parts.at(0), ':');
    if (p[0] == "value") {
        spec.kind = tt::ReplyKind::kValue;
        const std::string v = p.size() > 1 ? p[1] : "";
        spec.payload.assign(v.begin(), v.end());
    } else if (p[0] == "echo") {
        spec.echo = true;
    } else if (p[0] == "error") {
        spec.kind = tt::ReplyKind::kApplicationError;
        spec.errorDomainId = std::stoull(p.at(1));
        spec.errorCode = std::stoi(p.at(2));
    } else if (p[0] == "failure") {
        spec.kind = tt::ReplyKind::kFailure;
    } else if (p[0] == "none") {
        spec.kind = tt::ReplyKind::kNone;
    } else if (p[0] == "drop") {
        spec.kind = tt::ReplyKind::kDrop;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // rfind with position 0 tests for a prefix, and substr(4) drops "e2e=". Other parts after
        // the first comma are ignored.
        if (parts[i].rfind("e2e=", 0) == 0) {
            spec.e2e = static_cast<std::uint8_t>(std::stoi(parts[i].substr(4)));
        }
    }
    return spec;
}

// Copies by length, so the data needs no terminator and embedded zero bytes are kept.
std::string Text(const std::uint8_t* d, std::size_t n) {
    return std::string(d, d + n);
}

// Puts the outcome of a call on one line of key=value pairs. The reply text comes last, so spaces
// in it do not shift the other fields.
std::string Result(const MethodClientResult& r, const ShapeShifter& reply) {
    return "result code=" + std::to_string(r.GetErrorCode()) +
           " e2e=" + std::to_string(r.GetE2ECheckState()) +
           " domain=" + std::to_string(r.GetErrorDomainId()) +
           " ecode=" + std::to_string(r.GetErrorDomainCode()) +
           " reply=" + Text(reply.GetData(), reply.GetSize());
}

// Keeps the caller's publisher or server alive, because these are locals that go away when the Run
// function returns. Lines read here are discarded; end of input is what counts.
void WaitForStdinEnd() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

int RunPub(const Args& a) {
    RegisterEvent(a);
    tt::TestPublisher pub("ev");
    if (!pub.Valid()) {
        Say("publisher invalid");
        return 1;
    }
    Say("ready");
    // Samples are sent after K subscribers have been found, so that a subscriber which is still
    // connecting does not miss the first ones.
    if (!pub.WaitForSubscribers(static_cast<std::size_t>(a.subs), WaitMs(5000))) {
        Say("no subscriber");
        return 1;
    }
    // With --forever the count is ignored and nothing in the loop ends it, so the driver has to
    // stop the process from outside.
    for (int i = 0; a.forever || i < a.count; ++i) {
        // The state follows from the index and cycles through 0 to 6: sample-6 carries 6, sample-7
        // carries 0 again. A receiver can thus work out the expected state from the text.
        const auto e2e = static_cast<pelm::com::e2exf::ProfileCheckStatus>(i % 7);
        std::string text = "sample-" + std::to_string(i);
        if (a.size > 0) {
            // Pads or cuts to exactly B bytes: "sample-0" with size 12 becomes "sample-0xxxx",
            // with size 4 "samp".
            text.resize(static_cast<std::size_t>(a.size), 'x');
        }
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        if (a.raw) {
            // Three segments of private bytes and data, the last without private bytes. In the
            // notation that RunSub prints they read p0/d0,p1/d1,/d2.
            pub.PublishChain(bytes, {{{'p', '0'}, {'d', '0'}}, {{'p', '1'}, {'d', '1'}}, {{}, {'d', '2'}}},
                             e2e);
        } else {
            pub.Publish(bytes, e2e);
        }
        // Limits an endless run to about 100 samples per second; a counted run publishes without a
        // pause.
        if (a.forever) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The driver learns from this line whether the samples were flushed; the exit code is 0 in
    // both cases.
    Say(pub.WaitForFlush(static_cast<std::uint32_t>(WaitMs(5000))) ? "published" : "flush failed");
    WaitForStdinEnd();
    return 0;
}

int RunSub(const Args& a) {
    RegisterEvent(a);
    NodeHandle node("");
    // Atomic because the handler can run on another thread while the main thread sets the flag and
    // reads the counter.
    std::atomic<bool> shutDown{false};
    std::atomic<int> late{0};
    auto sub = node.SubscribeEx<RecvBuffer>("ev", 100, [&](RecvBuffer b, SampleInfo info) {
        if (shutDown) {
            ++late;
        }
        // Prints at most 32 bytes of the text but the full size, so a sample of 100000 bytes still
        // gives a short line.
        std::string line = "sample " + Text(b.GetData(), std::min<std::size_t>(b.GetSize(), 32)) +
                           " size=" + std::to_string(b.GetSize()) +
                           " e2e=" + std::to_string(static_cast<int>(info.GetE2ECheckStatus()));
        // The chain part appears just for samples that come with an mbuf. Each segment is written
        // as private bytes, a slash and the valid part of its data, with commas between segments.
        if (auto* head = static_cast<dp::Mbuf*>(b.GetMbufPtr())) {
            line += " chain=";
            for (std::size_t i = 0; i < dp::ChainLength(head); ++i) {
                const dp::Mbuf* m = dp::ChainAt(head, i);
                line += (i ? "," : "") + Text(m->priv.data(), m->priv.size()) + "/" +
                        Text(m->data.data(), dp::ValidLength(*m));
            }
        }
        Say(line);
        // Sleeps inside the handler to act as a slow consumer, and does so after Say, when gOut is
        // free again.
        if (a.slowMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(a.slowMs));
        }
    });
    if (!sub) {
        Say("subscriber invalid");
        return 1;
    }
    Say("ready");
    WaitForStdinEnd();
    // The order matters: the flag is set after Shutdown() has returned, so a handler that finishes
    // during the shutdown is not counted, while one that starts afterwards shows up in "late=".
    node.Shutdown();
    shutDown = true;
    Say("shutdown returned");
    // Leaves time for a stray delivery to arrive before the counter is printed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Say("late=" + std::to_string(late.load()));
    return 0;
}

int RunFieldServer(const Args& a) {
    RegisterField(a);
    tt::FakeFieldServer server("f");
    if (!server.Valid()) {
        Say("field server invalid");
        return 1;
    }
    if (!a.getReply.empty()) {
        server.SetGetterReply(ParseSpec(a.getReply));
    }
    if (!a.setReply.empty()) {
        server.SetSetterReply(ParseSpec(a.setReply));
    }
    Say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        auto p = Split(line, ' ');
        // Takes "notify VALUE [E2E]": "notify 42 3" sends "42" with state 3, and a missing state
        // means 0. Other lines are ignored.
        if (p.size() >= 2 && p[0] == "notify") {
            server.WaitForSubscribers(1, WaitMs(5000));
            server.Notify(std::vector<std::uint8_t>(p[1].begin(), p[1].end()),
                          static_cast<std::uint8_t>(p.size() > 2 ? std::stoi(p[2]) : 0));
            Say("notified");
        }
    }
    Say("set calls=" + std::to_string(server.SetCalls()));
    return 0;
}

int RunFieldClient(const Args& a) {
    RegisterField(a);
    NodeHandle node("");
    FieldClientOptions<ShapeShifter> options;
    options.SetSubscribeQueueSize(10);
    options.SetNotifierHandler([](const ShapeShifter& v, const SampleInfo& info) {
        Say("notify " + Text(v.GetData(), v.GetSize()) +
            " e2e=" + std::to_string(static_cast<int>(info.GetE2ECheckStatus())));
    });
    auto client = node.CreateFieldClient<ShapeShifter>("f", options);
    if (!client) {
        Say("field client invalid");
        return 1;
    }
    Say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        auto p = Split(line, ' ');
        // Created anew for each input line, so a failed call cannot print the reply of the one
        // before it.
        ShapeShifter reply;
        if (!p.empty() && p[0] == "get") {
            // Result takes the reply by reference, so it sees what SyncCall wrote into it,
            // whichever of the two arguments is evaluated first.
            Say("get " +
                Result(client.GetGetter().SyncCall(reply, std::chrono::milliseconds(a.timeoutMs)), reply));
        } else if (p.size() >= 2 && p[0] == "set") {
            ShapeShifter value;
            value.Read(reinterpret_cast<const std::uint8_t*>(p[1].data()), p[1].size());
            Say("set " +
                Result(client.GetSetter().SyncCall(value, reply, std::chrono::milliseconds(a.timeoutMs)),
                       reply));
        }
    }
    return 0;
}

int RunMethodServer(const Args& a) {
    RegisterMethod(a);
    tt::FakeMethodServer server("m", ParseSpec(a.reply));
    if (!server.Valid()) {
        Say("method server invalid");
        return 1;
    }
    Say("ready");
    WaitForStdinEnd();
    // Printed after the end of stdin, so a driver that closes stdin once its calls are done gets
    // the final number.
    Say("calls=" + std::to_string(server.Calls()));
    return 0;
}

int RunCall(const Args& a) {
    RegisterMethod(a);
    NodeHandle node("");
    MethodClient client = node.CreateMethodClient<ShapeShifter>("m");
    if (!client) {
        Say("method client invalid");
        return 1;
    }
    ShapeShifter request;
    request.Read(reinterpret_cast<const std::uint8_t*>(a.request.data()), a.request.size());
    ShapeShifter reply;
    // The request is already filled, so the measured time covers just the call. steady_clock is
    // not moved by changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    MethodClientResult r = client.SyncCall(request, reply, std::chrono::milliseconds(a.timeoutMs));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    Say(Result(r, reply) + " ms=" + std::to_string(ms));
    // An error or a timeout of the call still ends with 0; the driver has to read the outcome from
    // the result line.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Parsed before Init because the role is part of the name passed to it: "sub" runs as
    // "/tixcom/sub".
    Args a = Parse(argc, argv);
    InitOption option("tixcom_peer", "/tixcom/" + a.role);
    if (!Init(option)) {
        Say("init failed");
        return 1;
    }
    // Stays 2 for an unknown or missing role, which tells a wrong command line apart from the 1 of
    // a peer that could not start.
    int rc = 2;
    if (a.role == "pub")
        rc = RunPub(a);
    else if (a.role == "sub")
        rc = RunSub(a);
    else if (a.role == "fieldserver")
        rc = RunFieldServer(a);
    else if (a.role == "fieldclient")
        rc = RunFieldClient(a);
    else if (a.role == "methodserver")
        rc = RunMethodServer(a);
    else if (a.role == "call")
        rc = RunCall(a);
    // By now the Run function has returned and its node, clients and servers are destroyed, so the
    // library is shut down after its users.
    Shutdown();
    return rc;
}
