// Finds the greeting service (any instance unless one is named), subscribes
// and prints every greeting.
//   pubsub_subscriber [instance|65535] [count]     (defaults: 65535, 10)

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <string>

#include "ara/com/internal/proxy/proxy_adapter.h"
#include "greeting.h"
#include "tix/base/standard_output.h"
#include "tix/cm/qcx/proxy.h"

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}
}  // namespace

namespace {

int Run(int argc, char** argv) {
    std::string instance = argc > 1 ? argv[1] : "65535";
    std::uint32_t count = 10;
    if (argc > 2) {
        try {
            count = static_cast<std::uint32_t>(std::stoul(argv[2]));
        } catch (...) {
            std::cerr << "[ERROR]: count must be a number" << std::endl;
            return 255;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::mutex m;
    std::condition_variable cv;
    std::vector<tix::cm::type::HandleType> found;
    // Each call of the handler replaces the whole list instead of adding to it, so found holds the
    // latest set of instances.
    auto find = ara::com::internal::proxy::ProxyAdapter::StartFindService(
        [&](std::vector<tix::cm::type::HandleType> handles, tix::cm::type::FindServiceHandle) {
            std::lock_guard<std::mutex> lock(m);
            found = std::move(handles);
            cv.notify_all();
        },
        example::kGreetingService, tix::cm::type::InstanceIdentifier(instance));
    std::cout << "[INFO]: looking for " << example::kGreetingService.data() << " instance " << instance
              << std::endl;
    tix::cm::type::HandleType handle;
    {
        std::unique_lock<std::mutex> lock(m);
        while (found.empty() && !gStop) {
            // The signal handler sets a flag but does not notify cv, so the wait is cut to 100 ms
            // to let the loop test gStop again.
            cv.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (gStop) {
            return 0;
        }
        // When several instances match, the first one listed is used. It is taken under the lock
        // because the find handler may replace found.
        handle = found.front();
    }
    // The lock has been released by now, so a find handler that is just running can still take m
    // and finish.
    ara::com::internal::proxy::ProxyAdapter::StopFindService(find);
    auto proxy = tix::cm::qcx::Proxy::CreateProxy(handle, false);
    if (!proxy) {
        std::cerr << "[ERROR]: instance " << handle.GetInstanceId() << " cannot be reached" << std::endl;
        return 255;
    }
    std::cout << "[INFO]: subscribing to instance " << handle.GetInstanceId() << std::endl;

    std::vector<std::shared_ptr<tix::cm::qcx::TypedSampleSlot<example::Greeting>>> slots;
    // Makes ten slots with the indexes 0 to 9, matching the ten bytes given to the cache below;
    // change both counts together.
    for (std::uint32_t i = 0; i < 10; ++i) {
        slots.push_back(tix::cm::qcx::TypedSampleSlot<example::Greeting>::MakeSampleSlot(1, nullptr));
        slots.back()->SetIndex(i);
    }
    auto cache = std::make_shared<tix::cm::qcx::TypedSampleCache<example::Greeting>>(
        std::vector<std::uint8_t>(10, 0), slots);
    std::uint32_t got = 0;
    // Registered before subscribing, so that the first samples already find a handler.
    proxy->RegisterReceiveHandler(example::kGreetingEvent, [&] {
        auto refs = proxy->GetNewSamples(example::kGreetingEvent);
        if (!refs.HasValue()) {
            return;
        }
        for (const auto& ref : refs.Value()) {
            // The scope of g ends with the if, so the sample is let go before its reference is
            // released. The release also runs for references that yield no sample.
            if (auto g = cache->TakeSample(ref)) {
                // Run reads got under the same mutex, so counting must happen with m held.
                std::lock_guard<std::mutex> lock(m);
                std::cout << "[INFO]: received seq=" << g->seq << " text=\"" << g->text << "\"" << std::endl;
                ++got;
            }
            cache->ReleaseSample(ref);
        }
        cv.notify_all();
    });
    if (!proxy->SubscribeEvent(example::kGreetingEvent, nullptr, cache, nullptr, true)) {
        std::cerr << "[ERROR]: subscription failed" << std::endl;
        return 255;
    }
    std::unique_lock<std::mutex> lock(m);
    // Ends when enough greetings have arrived, on a signal, or when the connection is lost. The
    // last two do not notify cv and are noticed at the next 100 ms timeout.
    while (got < count && !gStop && proxy->IsConnected()) {
        cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Tells a lost publisher from a finished run: after 10 of 10 greetings a disconnect is not
    // reported.
    if (!proxy->IsConnected() && got < count) {
        std::cout << "[INFO]: the publisher went away after " << got << " greeting(s)" << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
