/*
 * Checks how lists of transports become sets of transport modes for clients, for playback and for
 * the origin. Tables of rows hold the input and the wanted set, and a failing row prints the
 * number built from its list. The client test also checks the log lines, clearing the capture
 * between calls so that each check sees one call only.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "ara/vandu/common/log/logging.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tix_qos_handler.h"

using tix::TixQosHandler;
using M = tix::com::TransportMode;
using Q = tix::wardend::TransportQos;
namespace lg = ara::vandu::common::log;

namespace {
// Builds the application text from this machine's node name, so that the rows describe an
// application on the same host. The struct is zeroed first, so a failing uname would give "app[]".
std::string Here() {
    struct utsname u {};
    uname(&u);
    return std::string("app[") + u.nodename + "]";
}
}  // namespace

TEST(Qos, ClientDecisions) {
    tix::TixLog::InitLog();
    const std::string here = Here();
    // ICC is available for an application on this host that runs the other platform edition.
    const std::string icc = "QOR";
    const std::string noIcc = "RUD";
    struct Row {
        std::vector<Q> list;
        std::string domain;
        TixQosHandler::ModeSet want;
    };
    // ICC with SHM gives ICC under the icc domain but SHM under noIcc, whereas ICC alone is kept
    // even under noIcc. An empty wanted set marks lists that yield no mode, such as SHM with PCIE.
    const std::vector<Row> rows = {
        {{Q::ICC}, noIcc, {M::ICC}},
        {{Q::UDP, Q::DSHM}, noIcc, {M::UDP}},
        {{Q::ICC, Q::UDP, Q::FSHM}, noIcc, {M::UDP}},
        {{Q::SHM}, noIcc, {M::SHM}},
        {{Q::ICC, Q::SHM}, icc, {M::ICC}},
        {{Q::ICC, Q::SHM}, noIcc, {M::SHM}},
        {{Q::UDP, Q::SHM}, noIcc, {M::UDP, M::SHM}},
        {{Q::DSHM}, noIcc, {M::DSHM}},
        {{Q::ICC, Q::DSHM}, icc, {M::ICC}},
        {{Q::ICC, Q::DSHM}, noIcc, {M::DSHM}},
        {{Q::DSHM_MBUF}, noIcc, {M::DSHM}},
        {{Q::FSHM}, noIcc, {M::FSHM}},
        {{Q::ICC, Q::FSHM}, icc, {M::ICC}},
        {{Q::ICC, Q::FSHM}, noIcc, {M::FSHM}},
        {{Q::UDP, Q::DSHM, Q::PCIE}, noIcc, {M::UDP, M::DSHM, M::PCIE}},
        {{Q::FSHM, Q::PCIE}, noIcc, {M::FSHM, M::PCIE}},
        {{Q::SHM, Q::PCIE}, noIcc, {}},
        {{}, noIcc, {}},
        {{Q::SHM, Q::DSHM}, noIcc, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(TixQosHandler::DealWithClientQos(r.list, here, r.domain), r.want)
            << "mask " << TixQosHandler::GetTransportQosNum(r.list) << " " << r.domain;
    }
    // Each transport sets its own bit, so the repeated UDP counts once and the result is the same
    // as for UDP and ICC.
    EXPECT_EQ(TixQosHandler::GetTransportQosNum({Q::UDP, Q::UDP, Q::ICC}), 3u);

    auto cap = lg::LogManager::GetInstance().Capture();
    TixQosHandler::DealWithClientQos({Q::UDP, Q::SHM}, here, noIcc);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kInfo, "Get the client qos[transportQos=UDP, SHM]"));
    cap->Clear();
    TixQosHandler::DealWithClientQos({Q::UDP, Q::DSHM}, here, noIcc);
    EXPECT_TRUE(cap->Contains("Transport qos is UDP."));
    // This list ends in the UDP line and must not also write the general one.
    EXPECT_FALSE(cap->Contains("Get the client qos"));
    cap->Clear();
    TixQosHandler::PrintQosInfo({M::UDP, M::DSHM, M::PCIE});
    EXPECT_TRUE(cap->Contains("Get the client qos[transportQos=UDP, DSHM, ]"));
    cap->Clear();
    TixQosHandler::DealWithClientQos({Q::SHM, Q::PCIE}, here, noIcc);
    EXPECT_TRUE(cap->Contains("Get the client qos[transportQos=]"));
    cap->Clear();
    // A value outside the known transports falls back to UDP with a warning; the text form below
    // falls back to UDP as well.
    EXPECT_EQ(tix::TransportQosToMode(static_cast<Q>(9)), M::UDP);
    EXPECT_TRUE(
        cap->Contains(lg::LogLevel::kWarn, "[TransportQosToMode][Unknown qos, so use udp as default qos]"));
    EXPECT_EQ(tix::TransportQosToStr(static_cast<Q>(9)), "UDP");
    EXPECT_EQ(tix::TransportQosToStr(Q::DSHM_MBUF), "DSHM with rawdata");
    lg::LogManager::GetInstance().SetSink(nullptr);
}

TEST(Qos, PlayAndOriginDecisions) {
    struct Row {
        std::vector<Q> list;
        std::uint32_t change;
        bool multicast;
        TixQosHandler::ModeSet want;
    };
    // Without multicast, UDP or SHM alone widens to both; with it the list is kept as given. For
    // change values 1 to 3, DSHM_MBUF stays DSHM only at 2 and ICC stays only at 3, and the rest
    // become UDP.
    const std::vector<Row> rows = {
        {{Q::UDP}, 0, false, {M::UDP, M::SHM}},
        {{Q::UDP}, 0, true, {M::UDP}},
        {{Q::UDP, Q::SHM}, 0, true, {M::UDP, M::SHM}},
        {{Q::SHM}, 0, false, {M::UDP, M::SHM}},
        {{Q::SHM}, 0, true, {M::SHM}},
        {{Q::DSHM_MBUF}, 1, false, {M::UDP}},
        {{Q::DSHM_MBUF}, 3, false, {M::UDP}},
        {{Q::DSHM_MBUF}, 2, false, {M::DSHM}},
        {{Q::ICC}, 1, false, {M::UDP}},
        {{Q::ICC}, 2, false, {M::UDP}},
        {{Q::ICC}, 3, false, {M::ICC}},
        {{}, 0, false, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(TixQosHandler::DealWithPlayQos(r.list, r.change, r.multicast), r.want)
            << TixQosHandler::GetTransportQosNum(r.list) << " change " << r.change;
    }
    // Here each transport maps to its own mode, without the combination rules of the client
    // decision: SHM next to PCIE is kept, and DSHM_MBUF becomes DSHM.
    EXPECT_EQ(TixQosHandler::GetOriginQos({Q::SHM, Q::DSHM_MBUF, Q::PCIE}),
              (TixQosHandler::ModeSet{M::SHM, M::DSHM, M::PCIE}));
}
