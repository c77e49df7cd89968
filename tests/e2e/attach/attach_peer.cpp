// Two sides of a raw-data event, driven by the end-to-end tests:
//   attach_peer writer --domain D --topic T
//       builds a three-buffer chain through the loaded adapter and publishes it
//   attach_peer reader --domain D --topic T [--not-installed]
//       attaches like a tool (Helper::AddConfig of a DDS record with raw data)
//       and reads every received chain through the adapter
// While the adapter cannot be loaded the reader prints "adapter missing" and
// tries again on each "retry" line of stdin; with --not-installed the adapter
// refuses to load until a "clear" line (which also retries). The writer
// prints "ready" once its publisher exists, the reader "subscribed"; both end
// at the end of stdin.

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tix/com/config/config_store.h"
#include "tix/com/node_handle.h"
#include "tix/dp/dp_adapter_loader.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_helper.h"

namespace cfg = tix::com::config;
namespace w = tix::wardend;
using tix::TixDpAdapterHandler;

namespace {

std::mutex gOut;
// The lock keeps lines from the receive callback and the main flow whole, and endl flushes each
// one, as the tests wait for them while the process runs.
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << line << std::endl;
}

struct Args {
    std::string role;
    int domain{7};
    std::string topic{"raw"};
    bool notInstalled{false};
};

Args Parse(int argc, char** argv) {
    Args a;
    a.role = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i) {
        const std::string k = argv[i];
        // Moves i on to the value, so the loop does not take it for an option: with --topic at 2,
        // the value is read at 3 and the loop goes on at 4. A missing value reads as empty.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (k == "--domain") {
            a.domain = std::stoi(next());
        } else if (k == "--topic") {
            a.topic = next();
        } else if (k == "--not-installed") {
            a.notInstalled = true;
        }
    }
    return a;
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// The written start of a private area.
std::string Written(const std::vector<std::uint8_t>& priv) {
    // The area is longer than the text and is cut at the first zero byte, so 256 bytes starting
    // with p0 give "p0". Without a zero byte the whole area is returned.
    std::string s(priv.begin(), priv.end());
    return s.substr(0, s.find('\0'));
}

void WaitForStdinEnd() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

// Carries the chain beside the serialized bytes. It only points at the head and frees nothing, so
// the buffers stay the business of whoever built them.
class ChainMessage : public tix::common::serialize::ShapeShifter {
  public:
    void* GetMbufChain() const { return head_; }
    void SetMbufChain(Mbuf* head) { head_ = head; }

  private:
    Mbuf* head_{nullptr};
};

// Registers the event, builds the chain, publishes it once and frees it. A failed publish still
// ends with 0, so the tests go by the printed line and not by the exit code.
int RunWriter(const Args& a) {
    // The configuration has to be in the store before Advertise looks the name up.
    auto c = std::make_shared<cfg::DDSEventConfig>("chain", false);
    c->SetDomainId(static_cast<std::int16_t>(a.domain));
    c->SetEventTopicName(a.topic);
    c->SetDPRawDataFlag(true);
    cfg::Config::AddDDSEventConfig(c);
    auto dp = TixDpAdapterHandler::GetInstance();
    if (dp == nullptr) {
        Say("adapter missing");
        return 1;
    }
    tix::com::NodeHandle node("");
    auto pub = node.Advertise<ChainMessage>("chain");
    if (!pub) {
        Say("publisher invalid");
        return 1;
    }
    Say("ready");
    // A chain published before a reader is matched could be missed. After 5 seconds without one it
    // is published all the same.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pub.GetSubscriberCount() == 0U && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Mbuf* head = nullptr;
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"p0", "data-zero"}, {"p1", "data-one"}, {"p2", "data-two"}};
    for (const auto& part : parts) {
        Mbuf* m = nullptr;
        const auto priv = Bytes(part.first);
        const auto data = Bytes(part.second);
        // The order matters: WriteMbuf sets m, WritePriv fills the private area of that same
        // buffer, and only then is it appended. The first buffer has nothing to be appended to and
        // becomes the head.
        if (!dp->WriteMbuf(data.data(), data.size(), m) || !dp->WritePriv(priv.data(), priv.size(), m) ||
            (head != nullptr && dp->AppendToMbufChain(head, m) != 0)) {
            Say("chain failed");
            return 1;
        }
        head = head == nullptr ? m : head;
    }
    ChainMessage msg;
    const auto header = Bytes("hdr");
    msg.Read(header.data(), header.size());
    msg.SetMbufChain(head);
    const bool sent = pub.Publish(msg);
    const auto adapter = pub.GetAdapter();
    // The transport may still be using the buffers when Publish returns, so the flush comes before
    // the free.
    const bool flushed = adapter != nullptr && adapter->WaitForFlush(5000);
    // Freeing the head releases the appended buffers too; the live count printed next shows
    // whether any remain.
    dp->MbufFree(head);
    Say(std::string(sent && flushed ? "published" : "publish failed") +
        " live=" + std::to_string(tix::dp::AdapterLiveBuffers()));
    WaitForStdinEnd();
    return 0;
}

// The publisher as the daemon would describe it.
w::EventRegisterInfo Record(const Args& a) {
    w::EventRegisterInfo r;
    r.shortName = "chain";
    r.appName = "writer[h]";
    r.dataType = "pkg::Frame";
    r.domainName = "RUD";
    w::DDSEventInfo& d = r.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = 40;
    d.instanceId = 12;
    d.networkIP = "127.0.0.5";
    d.subnetMask = "255.0.0.0";
    d.domainId = static_cast<std::uint16_t>(a.domain);
    d.topicName = a.topic;
    d.transportQos = {w::TransportQos::UDP, w::TransportQos::DSHM_MBUF};
    d.privatePayloadOffset = 64;
    d.e2eConfig.e2eProfile = static_cast<w::E2EProfile>(255);
    return r;
}

// One line with the settings AddConfig derived from the record, for the tests to compare as a
// whole. A missing buffer helper shows as offset none.
std::string Describe(const cfg::DDSEventConfig& c) {
    std::string modes;
    for (const auto m : c.GetTransportMode()) {
        modes += (modes.empty() ? "" : ",") + std::to_string(static_cast<int>(m));
    }
    const auto helper = c.GetRawBufferHelper();
    return "config raw=" + std::to_string(c.GetDPRawDataFlag()) + " modes=" + modes +
           " offset=" + (helper ? std::to_string(helper->GetPrivatePayloadOffset()) : std::string("none")) +
           " network=" + c.GetNetwork() + " instance=" + c.GetInstanceShortName();
}

// Gets the adapter loaded first, then adds the configuration and subscribes, and prints one line
// for each chain received until stdin ends.
int RunReader(const Args& a) {
    if (tix::TixCommon::InitializeNode("UndefinedNodeName", "/tixevent/echo") == -1) {
        Say("node failed");
        return 1;
    }
    // Has to happen before the first Initialization below, or the adapter would load straight
    // away.
    if (a.notInstalled) {
        DpAdapterTestKnobs knobs = tix::dp::DefaultTestKnobs();
        knobs.notInstalled = 1;
        tix::dp::SetAdapterTestKnobs(&knobs);
    }
    while (!TixDpAdapterHandler::Initialization()) {
        Say("adapter missing");
        std::string line;
        // Other lines are skipped. If stdin ends while the adapter is still missing, the reader
        // gives up with 1.
        do {
            if (!std::getline(std::cin, line)) {
                return 1;
            }
        } while (line != "retry" && line != "clear");
        // Lifts the refusal first; the loop condition then tries to load again.
        if (line == "clear") {
            tix::dp::SetAdapterTestKnobs(nullptr);
        }
    }
    Say("adapter ready");

    // The same name is used to add the configuration, to read it back and to subscribe, so the
    // three have to match exactly.
    const std::string name = "chain[inst][12]";
    tix::Helper::RegisterOptions options;
    options.eventName = name;
    options.instancePrefix = "/tixevent/echo/";
    tix::com::NodeHandle node("");
    tix::com::Subscriber sub;
    {
        // Held from adding the configuration until the subscription exists, so that no other
        // holder of this mutex can change the configuration in between.
        std::lock_guard<std::mutex> lock(tix::TixCommon::modifyConfigMutex_);
        tix::Helper::AddConfig(true, options, Record(a));
        auto c = cfg::Config::GetDDSEventConfig(name);
        if (c == nullptr) {
            Say("no configuration");
            return 1;
        }
        Say(Describe(*c));
        sub = node.SubscribeEx(name, 10, [](tix::cm::type::RecvBuffer b, tix::com::SampleInfo) {
            auto dp = TixDpAdapterHandler::GetInstance();
            std::vector<tix::OutMbufData> list;
            // -100 marks a missing adapter in the output, apart from what the adapter call itself
            // returns.
            const std::int32_t ret =
                dp != nullptr ? dp->GetMbufChainMbuf(static_cast<Mbuf*>(b.GetMbufPtr()), list) : -100;
            std::string line = "chain ret=" + std::to_string(ret) +
                               " hdr=" + std::string(b.GetData(), b.GetData() + b.GetSize()) +
                               " n=" + std::to_string(list.size());
            for (const auto& m : list) {
                line += " " + Written(m.privData) + "/" + std::string(m.mbufData.begin(), m.mbufData.end()) +
                        "/" + std::to_string(m.privData.size());
            }
            Say(line);
        });
    }
    if (!sub) {
        Say("subscriber invalid");
        return 1;
    }
    Say("subscribed");
    WaitForStdinEnd();
    // The node goes down before the tool layer, so the subscription made on it is ended first.
    node.Shutdown();
    tix::tixtools::Shutdown();
    return 0;
}

}  // namespace

// The role picks the side to run; without a known one the usage is printed and the exit code is 2.
int main(int argc, char** argv) {
    const Args a = Parse(argc, argv);
    if (a.role == "writer") {
        return RunWriter(a);
    }
    if (a.role == "reader") {
        return RunReader(a);
    }
    std::cerr << "usage: attach_peer writer|reader [--domain D] [--topic T] [--not-installed]\n";
    return 2;
}
