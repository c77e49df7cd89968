// A stand-in tool: asks every running wardend (or the one with the given
// instance id) for its events and prints one line per event.
//
// Usage: wardend_test_tool events [instanceId]
// Exit status: 0 with an answer, 1 when no daemon answered.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "tix/testsupport/wait.h"
#include "tix/wardend/proxy/tixwardend_tools_service_proxy.h"

namespace w = tix::wardend;

namespace {

// The daemons found once the wanted one (any, when empty) has shown up, or
// after the time-out.
std::vector<tix::cm::type::HandleType> FindDaemons(const std::string& wanted, int timeoutMs) {
    struct Seen {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<tix::cm::type::HandleType> handles;
    };
    // The callback holds its own reference to this state, so a call that arrives after FindDaemons
    // has returned still writes to live memory.
    auto seen = std::make_shared<Seen>();
    auto search = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [seen](std::vector<tix::cm::type::HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            // A new report replaces the stored list instead of adding to it, so a daemon missing
            // from the latest report drops out.
            seen->handles = std::move(handles);
            seen->cv.notify_all();
        },
        w::TIXWardendToolsService::ServiceIdentifier, tix::cm::type::InstanceIdentifier("65535"));
    std::vector<tix::cm::type::HandleType> found;
    {
        std::unique_lock<std::mutex> lock(seen->mutex);
        // The condition is also tested before the first sleep, so a report that came before this
        // line is not missed. With no wanted id the first non-empty list ends the wait; daemons
        // reported after that are not in the result.
        seen->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& h : seen->handles) {
                if (wanted.empty() || h.GetInstanceId() == wanted) {
                    return true;
                }
            }
            return false;
        });
        // Copied under the lock, however the wait ended. After a time-out the list may be empty or
        // hold only other daemons, which main sorts out.
        found = seen->handles;
    }
    // The lock is released by now, so a callback still waiting for the mutex can finish.
    ara::com::internal::proxy::ProxyAdapter::StopFindService(search);
    return found;
}

std::string Binding(const w::EventInfoWithPubSub& e) {
    std::string out;
    for (const auto& side : e.eventRegisterInfo.driverEventInfo) {
        out += side.first == w::DriverType::DDS
                   ? "DDS topic " + side.second.ddsEventInfo.topicName
                   : "SOME/IP event " + std::to_string(side.second.someipEventInfo.eventId);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. Status 2 keeps a usage
    // mistake apart from "no daemon answered" (1).
    if (argc < 2 || argc > 3 || std::string(argv[1]) != "events") {
        std::cerr << "usage: wardend_test_tool events [instanceId]" << std::endl;
        return 2;
    }
    const bool one = argc == 3;
    int answered = 0;
    for (const auto& handle : FindDaemons(one ? argv[2] : "", 5000)) {
        // FindDaemons returns every daemon it saw, not just the wanted one.
        if (one && handle.GetInstanceId() != argv[2]) {
            continue;
        }
        // One try block per daemon: an exception from one ends its turn only, and the rest are
        // still asked.
        try {
            w::proxy::TIXWardendToolsServiceProxy proxy(handle);
            auto future = proxy.QueryEventInfo("ALL");
            // Two seconds, longer under a sanitizer.
            if (future.wait_for(std::chrono::seconds(2 * tix::testsupport::DeadlineScale())) !=
                ara::core::future_status::kReady) {
                continue;
            }
            auto result = future.GetResult();
            if (!result.HasValue()) {
                continue;
            }
            // Reached only with a value, so time-outs and error replies do not count. An empty
            // event list does count and leads to exit status 0.
            ++answered;
            const auto& events = result.Value().eventInfoList;
            std::cout << "wardend " << handle.GetInstanceId() << ": " << events.size() << " event(s)"
                      << std::endl;
            for (const auto& e : events) {
                std::string subs;
                for (const auto& s : e.subs) {
                    // The comma goes before every name but the first: "a", then "a,b".
                    subs += (subs.empty() ? "" : ",") + s;
                }
                std::cout << "  " << e.eventRegisterInfo.shortName
                          << "  type=" << e.eventRegisterInfo.dataType << "  " << Binding(e)
                          << "  pub=" << (e.pub.empty() ? "-" : e.pub)
                          << (e.isPubOnline ? " (online)" : " (offline)")
                          << "  subs=" << (subs.empty() ? "-" : subs) << "  uuid=" << e.uuid << std::endl;
            }
        } catch (const tix::cm::type::ComException&) {
            continue;
        }
    }
    if (answered == 0) {
        std::cout << "no wardend answered" << std::endl;
        return 1;
    }
    return 0;
}
