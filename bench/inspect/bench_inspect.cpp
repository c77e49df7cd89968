// The event list over three daemons and the service view's merge.
//
// QueryAll: three in-process daemons (the real runtime and transport) with
// 5 000 events each: daemon 1 the publishers, daemons 2 and 3 subscribers of
// the same events (the merge folds 15 000 records into 5 000). Baseline: the
// same three QueryEventInfo("ALL") calls, awaited and concatenated: the same
// bytes over the same transport, without merge, filter and conversion, so
// the difference is what the back-end adds. A silent daemon costs its 300 ms
// wait on top (measured apart, a few iterations). The daemons are in this
// process, so their side of every answer is in the figures too, on both sides.
//
// Service merge: the records of 1 000 event, 1 000 method and 1 000 field
// instances, each once from its offering daemon and once from a consuming
// daemon (half of them on another segment over SHM). Baseline: the four
// passes as the service view describes them, written plainly (walk, look
// for the first target from the front, erase): the same result (checked),
// quadratic in the record count. Both at 1x, 2x and 4x the size.
//
// Last, the event list and its baseline with the allocator keeping freed
// memory (see there).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "scripted_daemon.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/event/tix_event.h"
#include "tix/tools/inspect/tix_service.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace w = tix::wardend;
namespace lg = ara::vandu::common::log;
using tix::test::ScriptedDaemon;

namespace {

constexpr std::size_t kEventsPerDaemon = 5000;

w::EventInfoWithPubSub Event(std::size_t i, bool publisher, const std::string& app) {
    w::EventInfoWithPubSub r;
    auto& reg = r.eventRegisterInfo;
    reg.shortName = "/bench/event" + std::to_string(i);
    reg.eventType = reg.shortName;
    reg.dataType = "/bench/Type";
    auto& d = reg.driverEventInfo[w::DriverType::DDS].ddsEventInfo;
    d.serviceId = static_cast<std::uint16_t>(i % 60000);
    d.instanceId = static_cast<std::uint16_t>(1 + i / 60000);
    d.topicName = "topic" + std::to_string(i);
    d.networkIP = "10.0.0.1";
    d.subnetMask = "255.255.255.0";
    d.domainId = 4;
    d.transportQos = {w::TransportQos::UDP, w::TransportQos::SHM};
    if (publisher) {
        r.pub = app;
        r.isPubOnline = true;
    }
    r.subs = {app};
    r.uuid = std::to_string(i);
    return r;
}

struct Daemons {
    Daemons() {
        (void)tix::test::TestRuntimeDir();
        lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kError);
        for (int d = 0; d < 3; ++d) {
            daemons.push_back(std::make_unique<ScriptedDaemon>(std::to_string(d + 1)));
            for (std::size_t i = 0; i < kEventsPerDaemon; ++i) {
                daemons.back()->events.push_back(Event(i, d == 0, "app" + std::to_string(d) + "[node]"));
            }
            daemons.back()->OfferService();
        }
        auto& locator = tix::tixtools::common::ToolsCommonClientManager::GetInstance();
        locator->FindWardendService();
        (void)tix::test::Eventually([&] { return locator->GetCurrentProxyList().size() == 3U; }, 10000);
        // The first large answers set up the runtime's buffers and take far
        // longer than later ones; both sides of the comparison run warm.
        for (int round = 0; round < 5; ++round) {
            for (const auto& proxy : locator->GetCurrentProxyList()) {
                auto future = proxy->QueryEventInfo("ALL");
                w::proxy::methods::QueryEventInfo::Output answer;
                (void)tix::tixtools::common::Await(future, answer, std::chrono::seconds(10));
            }
        }
    }
    std::vector<std::unique_ptr<ScriptedDaemon>> daemons;
};

Daemons& Three() {
    static Daemons d;
    return d;
}

std::shared_ptr<tix::tixevent::EventFilter> AllRoles() {
    auto f = std::make_shared<tix::tixevent::EventFilter>();
    f->type = tix::tixevent::EventFilter::Type::ALL;
    return f;
}

void BM_QueryAllEvents(benchmark::State& state) {
    auto& d = Three();
    d.daemons[2]->SetMode(ScriptedDaemon::Mode::kValue);
    tix::tixevent::TixEvent event;
    const auto filter = AllRoles();
    // A loaded machine may make an answer miss its 300 ms: counted, not hidden.
    std::int64_t late = 0;
    for (auto _ : state) {
        std::vector<tix::tixevent::TixEventInfo> out;
        if (event.QueryAll(out, filter) != 0) {
            ++late;
        } else if (out.size() != kEventsPerDaemon) {
            state.SkipWithError("wrong number of events");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["late"] = static_cast<double>(late);
}
BENCHMARK(BM_QueryAllEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryAllEventsTransportOnly(benchmark::State& state) {
    auto& d = Three();
    d.daemons[2]->SetMode(ScriptedDaemon::Mode::kValue);
    std::int64_t late = 0;
    for (auto _ : state) {
        std::vector<w::EventInfoWithPubSub> all;
        for (const auto& proxy :
             tix::tixtools::common::ToolsCommonClientManager::GetInstance()->GetCurrentProxyList()) {
            auto future = proxy->QueryEventInfo("ALL");
            w::proxy::methods::QueryEventInfo::Output answer;
            if (tix::tixtools::common::Await(future, answer) != tix::tixtools::common::Answer::kValue) {
                ++late;
            }
            all.insert(all.end(), std::make_move_iterator(answer.eventInfoList.begin()),
                       std::make_move_iterator(answer.eventInfoList.end()));
        }
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["late"] = static_cast<double>(late);
}
BENCHMARK(BM_QueryAllEventsTransportOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryAllEventsOneSilent(benchmark::State& state) {
    auto& d = Three();
    d.daemons[2]->SetMode(ScriptedDaemon::Mode::kNever);
    tix::tixevent::TixEvent event;
    const auto filter = AllRoles();
    for (auto _ : state) {
        std::vector<tix::tixevent::TixEventInfo> out;
        if (event.QueryAll(out, filter) != -1) {
            state.SkipWithError("the silent daemon answered");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    d.daemons[2]->SetMode(ScriptedDaemon::Mode::kValue);
}
BENCHMARK(BM_QueryAllEventsOneSilent)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What the event list does after the answers arrived: merge, role filter
// and conversion of the 15 000 records, in memory.
void BM_EventMergeAndList(benchmark::State& state) {
    tix::TixLog::InitLog();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kError);
    std::vector<w::EventInfoWithPubSub> input;
    for (int d = 0; d < 3; ++d) {
        for (std::size_t i = 0; i < kEventsPerDaemon; ++i) {
            input.push_back(Event(i, d == 0, "app" + std::to_string(d) + "[node]"));
        }
    }
    const auto filter = AllRoles();
    for (auto _ : state) {
        state.PauseTiming();
        auto list = input;
        state.ResumeTiming();
        tix::TixCommon::MergeEventInfo(list);
        std::vector<tix::tixevent::TixEventInfo> out;
        tix::TixCommon::GetListResultWithFilter(filter, list, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EventMergeAndList)->Unit(benchmark::kMillisecond);

// --- service merge ---------------------------------------------------------

std::vector<w::ServiceInfoWithPubSub> Services(std::size_t perKind) {
    std::vector<w::ServiceInfoWithPubSub> list;
    for (std::size_t kind = 0; kind < 3; ++kind) {
        for (std::size_t i = 0; i < perKind; ++i) {
            w::ServiceInfoWithPubSub pub;
            auto& s = pub.serviceRegisterInfo;
            s.serviceName = "/bench/service" + std::to_string(kind) + "_" + std::to_string(i);
            s.serviceId = static_cast<std::uint16_t>(kind * 20000 + i % 20000);
            s.instanceId = static_cast<std::uint16_t>(1 + i / 20000);
            s.networkIP = "10.0.0.1";
            s.subnetMask = "255.255.255.0";
            s.driverType = w::DriverType::DDS;
            s.domainId = 4;
            s.transport = {w::TransportQos::UDP, w::TransportQos::SHM};
            pub.pub = "srv" + std::to_string(i) + "[node]";
            pub.isPubOnline = true;
            list.push_back(pub);
        }
    }
    // The consumers, reported by another daemon; every second one local over SHM.
    const std::size_t offers = list.size();
    for (std::size_t i = 0; i < offers; ++i) {
        w::ServiceInfoWithPubSub sub;
        sub.serviceRegisterInfo = list[i].serviceRegisterInfo;
        if (i % 2 == 1) {
            sub.serviceRegisterInfo.networkIP = "10.9.0.1";
            sub.serviceRegisterInfo.transport = {w::TransportQos::SHM};
        }
        sub.subs = {"cli" + std::to_string(i) + "[node]"};
        list.push_back(sub);
    }
    return list;
}

// The four passes as the service view describes them.
void PlainMerge(std::vector<w::ServiceInfoWithPubSub>& list) {
    const auto net = tix::tixtools::utils::NetProcess::GetInstance();
    const auto same = [&](const w::ServiceRegisterInfo& a, const w::ServiceRegisterInfo& b) {
        return a.serviceId == b.serviceId && a.instanceId == b.instanceId && a.domainId == b.domainId &&
               net->TransToNetSegment(a.networkIP, a.subnetMask) ==
                   net->TransToNetSegment(b.networkIP, b.subnetMask);
    };
    const auto online = [](const w::ServiceInfoWithPubSub& r) { return !r.pub.empty() && r.isPubOnline; };
    const auto pass = [&](auto consider, auto target) {
        for (std::size_t i = 0; i < list.size();) {
            bool merged = false;
            if (consider(list[i])) {
                for (std::size_t t = 0; t < list.size(); ++t) {
                    if (t != i && target(list[t], list[i])) {
                        list[t].subs.insert(list[t].subs.end(), list[i].subs.begin(), list[i].subs.end());
                        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                        merged = true;
                        break;
                    }
                }
            }
            if (!merged) {
                ++i;
            }
        }
    };
    pass([&](const auto& c) { return !online(c); },
         [&](const auto& t, const auto& c) {
             return online(t) && same(t.serviceRegisterInfo, c.serviceRegisterInfo);
         });
    if (list.size() >= 2U) {
        pass([](const auto& c) { return c.pub.empty(); },
             [&](const auto& t, const auto& c) {
                 return !t.pub.empty() && !t.isPubOnline &&
                        same(t.serviceRegisterInfo, c.serviceRegisterInfo);
             });
    }
    if (list.size() >= 2U) {
        pass(
            [](const auto& c) {
                const auto& s = c.serviceRegisterInfo;
                return c.pub.empty() && s.driverType == w::DriverType::DDS && !s.transport.empty() &&
                       s.transport.front() != w::TransportQos::UDP;
            },
            [](const auto& t, const auto& c) {
                const auto& a = t.serviceRegisterInfo;
                const auto& b = c.serviceRegisterInfo;
                if (t.pub.empty() || a.driverType != w::DriverType::DDS || a.serviceId != b.serviceId ||
                    a.instanceId != b.instanceId || a.domainId != b.domainId) {
                    return false;
                }
                for (const auto q : a.transport) {
                    if (q == b.transport.front()) {
                        return true;
                    }
                }
                return false;
            });
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (online(list[i])) {
            continue;
        }
        const auto copy = list[i].serviceRegisterInfo;
        for (std::size_t j = i + 1; j < list.size();) {
            if (!online(list[j]) && same(list[j].serviceRegisterInfo, copy)) {
                list[i].subs.insert(list[i].subs.end(), list[j].subs.begin(), list[j].subs.end());
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
    }
}

void BM_ServiceMerge(benchmark::State& state) {
    tix::TixLog::InitLog();
    lg::LogManager::GetInstance().SetLevel(lg::LogLevel::kError);
    const auto input = Services(static_cast<std::size_t>(state.range(0)));
    tix::tixservice::TixService service;
    {
        auto fast = input;
        auto plain = input;
        service.MergeServiceInfo(fast);
        PlainMerge(plain);
        bool equal = fast.size() == plain.size();
        for (std::size_t i = 0; equal && i < fast.size(); ++i) {
            equal = fast[i].subs == plain[i].subs && fast[i].pub == plain[i].pub;
        }
        if (!equal) {
            state.SkipWithError("the merge differs from the plain passes");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto list = input;
        state.ResumeTiming();
        service.MergeServiceInfo(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetComplexityN(static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_ServiceMerge)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_ServiceMergePlainPasses(benchmark::State& state) {
    const auto input = Services(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto list = input;
        state.ResumeTiming();
        PlainMerge(list);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetComplexityN(static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_ServiceMergePlainPasses)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The event list and its baseline again once the allocator keeps freed
// memory instead of handing it back to the kernel after each large block (a
// tool can set this at start with mallopt). The daemons share this process's
// heap, so without it every iteration may fault the same pages in again,
// which on a loaded machine swamps what the back-end itself does. Both sides
// run with the same setting. Registered last: it stays for the process.
void KeepHeap() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

void BM_QueryAllEventsKeptHeap(benchmark::State& state) {
    KeepHeap();
    BM_QueryAllEvents(state);
}
BENCHMARK(BM_QueryAllEventsKeptHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryAllEventsTransportOnlyKeptHeap(benchmark::State& state) {
    KeepHeap();
    BM_QueryAllEventsTransportOnly(state);
}
BENCHMARK(BM_QueryAllEventsTransportOnlyKeptHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
