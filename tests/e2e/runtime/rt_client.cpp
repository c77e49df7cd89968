// Test client of the echo service.
//   rt_client call <instance|65535> <text> [sleepMs]   one call; "REPLY <text> <caller> <instance>"
//   rt_client callon <instance> <text> <sleepMs>       "BOUND", then the call once a line comes on stdin
//   rt_client callall <timeoutMs>                      calls every instance; "REPLY <instance>" or "TIMEOUT
//   <instance>" rt_client hold <instance>                          calls once ("NAME <caller>") and stays
//   connected rt_client subscribe <instance> <count>             "SUBSCRIBED", then "DONE <count>" after
//   count samples rt_client watch                                    "OFFERS <n> <instances...>" on every
//   change

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "ara/com/internal/proxy/method_adapter.h"
#include "ara/com/internal/proxy/proxy_adapter.h"
#include "rt_types.h"
#include "tix/cm/qcx/proxy.h"

namespace px = ara::com::internal::proxy;
using tix::cm::type::HandleType;

namespace {

std::mutex gOut;
// Handlers print from their callbacks while main prints too, so the lock keeps each line whole.
// std::endl flushes at once, which matters because stdout is usually a pipe and a waiting reader
// looks for the line while this process still runs.
void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << line << std::endl;
}

// Returns the list from the latest callback, which may be shorter than atLeast or empty once
// timeoutMs has passed, so callers check it. Each callback replaces the list instead of adding to
// it.
std::vector<HandleType> Find(const std::string& instance, std::size_t atLeast, int timeoutMs) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<HandleType> found;
    auto h = px::ProxyAdapter::StartFindService(
        [&](std::vector<HandleType> hs, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            found = hs;
            cv.notify_all();
        },
        rt::kService, tix::cm::type::InstanceIdentifier(instance));
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before the first sleep, so handles delivered before this line
        // are not missed. With atLeast 0 it returns at once.
        cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return found.size() >= atLeast; });
    }
    // The handler refers to m, cv and found in this frame, so the search has to end before they
    // go. It is stopped with m released, so that a handler waiting for m can still finish.
    px::ProxyAdapter::StopFindService(h);
    std::lock_guard<std::mutex> lock(m);
    return found;
}

using Echo = px::method::MethodAdapter<rt::EchoReply, rt::EchoRequest>;

// onCue: found and bound without hurry, says "BOUND" and calls once a line
// comes on stdin, so that several clients call at one moment.
int Call(const std::string& instance, const std::string& text, std::uint32_t sleepMs, bool hold,
         bool onCue = false) {
    // A cued client gets 30 s because several of them start together on a machine that may be
    // loaded; the others give up after 2 s.
    auto handles = Find(instance, 1, onCue ? 30000 : 2000);
    if (handles.empty()) {
        Say("NOTFOUND");
        return 1;
    }
    px::ProxyAdapter proxy(rt::kService, handles.front());
    Echo echo(proxy.GetProxy(), rt::kEchoMethod, rt::kService);
    if (!echo.Initialize().HasValue()) {
        Say("UNBOUND");
        return 1;
    }
    if (onCue) {
        Say("BOUND");
        std::string cue;
        // End of input releases the call just as a line does.
        std::getline(std::cin, cue);
    }
    auto f = echo(rt::EchoRequest{text, sleepMs});
    // The wait covers the server's sleep as well: a plain call with sleepMs 6000 ends in TIMEOUT
    // after 5 s, while a cued one has 60 s.
    if (f.wait_for(std::chrono::seconds(onCue ? 60 : 5)) != ara::core::future_status::kReady) {
        Say("TIMEOUT");
        return 1;
    }
    auto r = f.GetResult();
    if (!r.HasValue()) {
        Say("ERROR " + std::to_string(r.Error().Value()));
        return 1;
    }
    // Readers pick these words by position, so a text with blanks would shift caller and instance.
    Say("REPLY " + r.Value().text + " " + r.Value().caller + " " + r.Value().instance);
    if (hold) {
        // Printed only after a reply has come, so whoever waits for this line knows that the
        // server has already handled a call from this client.
        Say("NAME " + r.Value().caller);
        // pause() returns after a caught signal, hence the loop. Staying in this frame keeps proxy
        // and echo alive, so only a signal that ends the process closes the connection.
        for (;;) {
            pause();
        }
    }
    return 0;
}

// Calls the instances one after another, so one that does not answer delays the rest by timeoutMs
// at most. The exit status is 0 even then; the outcome of each call is in the printed lines.
// expected only ends the search early: if fewer turn up within 2 s, those are called.
int CallAll(int timeoutMs, std::size_t expected) {
    auto handles = Find("65535", expected, 2000);
    // Holds every proxy until the function returns, so one whose call timed out is not torn down
    // before the next instance is called.
    std::vector<std::unique_ptr<px::ProxyAdapter>> proxies;
    for (const auto& h : handles) {
        proxies.push_back(std::make_unique<px::ProxyAdapter>(rt::kService, h));
        Echo echo(proxies.back()->GetProxy(), rt::kEchoMethod, rt::kService);
        if (!echo.Initialize().HasValue()) {
            Say("UNBOUND " + h.GetInstanceId());
            continue;
        }
        auto start = std::chrono::steady_clock::now();
        auto f = echo(rt::EchoRequest{"ping", 0});
        if (f.wait_for(std::chrono::milliseconds(timeoutMs)) != ara::core::future_status::kReady) {
            // Reports the time really waited, not the limit: with timeoutMs 300 the line may read
            // "TIMEOUT 1 304".
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            start);
            Say("TIMEOUT " + h.GetInstanceId() + " " + std::to_string(ms.count()));
            continue;
        }
        auto r = f.GetResult();
        Say(r.HasValue() ? "REPLY " + r.Value().instance : "ERROR " + h.GetInstanceId());
    }
    Say("END");
    return 0;
}

int Subscribe(const std::string& instance, std::uint32_t count) {
    auto handles = Find(instance, 1, 2000);
    if (handles.empty()) {
        Say("NOTFOUND");
        return 1;
    }
    auto proxy = tix::cm::qcx::Proxy::CreateProxy(handles.front(), false);
    std::vector<std::shared_ptr<tix::cm::qcx::TypedSampleSlot<rt::Sample>>> slots;
    for (std::uint32_t i = 0; i < 10; ++i) {
        slots.push_back(tix::cm::qcx::TypedSampleSlot<rt::Sample>::MakeSampleSlot(1, nullptr));
        slots.back()->SetIndex(i);
    }
    auto cache =
        std::make_shared<tix::cm::qcx::TypedSampleCache<rt::Sample>>(std::vector<std::uint8_t>(10, 0), slots);
    std::mutex m;
    std::condition_variable cv;
    std::uint32_t got = 0;
    proxy->SetEventSetting(0, 1024);
    // Registered before subscribing, so the first samples already find a handler.
    proxy->RegisterReceiveHandler(rt::kSampleEvent, [&] {
        auto refs = proxy->GetNewSamples(rt::kSampleEvent);
        if (!refs.HasValue()) {
            return;
        }
        for (const auto& ref : refs.Value()) {
            if (cache->TakeSample(ref)) {
                std::lock_guard<std::mutex> lock(m);
                ++got;
            }
            // Every reference is given back, whether or not it could be taken. There are only ten
            // slots, so a long run depends on their being used again.
            cache->ReleaseSample(ref);
        }
        cv.notify_all();
    });
    if (!proxy->SubscribeEvent(rt::kSampleEvent, nullptr, cache, nullptr, true)) {
        Say("SUBSCRIBE FAILED");
        return 1;
    }
    // A call afterwards proves the subscription reached the server first.
    Echo echo(proxy, rt::kEchoMethod, rt::kService);
    echo.Initialize();
    echo(rt::EchoRequest{"sync", 0}).wait_for(std::chrono::seconds(2));
    Say("SUBSCRIBED");
    std::uint32_t seen;
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got >= count; });
    }
    // The handler uses m and cv: it must be done before they go.
    proxy->UnsubscribeEvent(rt::kSampleEvent);
    {
        std::lock_guard<std::mutex> lock(m);
        // Read again after unsubscribing, since samples may have arrived after the wait ended.
        // With count 100 and 103 samples taken, it prints "DONE 103" and exits with 0.
        seen = got;
    }
    Say("DONE " + std::to_string(seen));
    return seen >= count ? 0 : 1;
}

int Watch() {
    auto h = px::ProxyAdapter::StartFindService(
        [](std::vector<HandleType> hs, tix::cm::type::FindServiceHandle) {
            std::vector<std::string> ids;
            for (const auto& x : hs) {
                ids.push_back(x.GetInstanceId());
            }
            // Sorted so that the line does not depend on the order of discovery. The ids are
            // compared as text, so "10" comes before "2".
            std::sort(ids.begin(), ids.end());
            std::string line = "OFFERS " + std::to_string(ids.size());
            for (const auto& i : ids) {
                line += " " + i;
            }
            Say(line);
        },
        rt::kService, tix::cm::type::InstanceIdentifier("65535"));
    if (h < 0) {
        Say("FIND FAILED");
        return 1;
    }
    Say("WATCHING");
    for (;;) {
        pause();
    }
}

}  // namespace

// Picks the command by its word and the number of arguments. Anything that fits none exits with 2,
// which keeps a wrong command line apart from a failed run, which gives 1.
int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 3 && a[0] == "call") {
        return Call(a[1], a[2], a.size() > 3 ? static_cast<std::uint32_t>(std::stoul(a[3])) : 0, false);
    }
    if (a.size() == 4 && a[0] == "callon") {
        return Call(a[1], a[2], static_cast<std::uint32_t>(std::stoul(a[3])), false, true);
    }
    // Takes two numbers: "callall 300 2" allows 300 ms per call and searches until two instances
    // are known.
    if (a.size() == 3 && a[0] == "callall") {
        return CallAll(std::stoi(a[1]), static_cast<std::size_t>(std::stoul(a[2])));
    }
    if (a.size() == 2 && a[0] == "hold") {
        return Call(a[1], "hold", 0, true);
    }
    if (a.size() == 3 && a[0] == "subscribe") {
        return Subscribe(a[1], static_cast<std::uint32_t>(std::stoul(a[2])));
    }
    if (a.size() == 1 && a[0] == "watch") {
        return Watch();
    }
    std::cerr << "usage: rt_client call|callon|callall|hold|subscribe|watch ..." << std::endl;
    return 2;
}
