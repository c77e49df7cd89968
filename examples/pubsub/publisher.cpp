// Offers the greeting service and publishes one greeting per interval.
//   pubsub_publisher [instance] [count] [interval-ms]     (defaults: 1, 10, 500)

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "ara/com/internal/skeleton/event_adapter.h"
#include "ara/com/internal/skeleton/skeleton_adapter.h"
#include "greeting.h"
#include "tix/base/standard_output.h"

namespace {
// Written in the signal handler and polled by the loops in Run; volatile sig_atomic_t is a type
// that a handler may portably write.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

// Accepts text that is a number from start to end and fits 32 bits. For "12x" stoul stops at used
// = 2, where the character is not the terminator, so the text is refused. Empty or non-numeric
// text makes stoul throw, which also ends in false. On failure out keeps its value.
bool ParseNumber(const char* text, std::uint32_t& out) {
    try {
        std::size_t used = 0;
        unsigned long v = std::stoul(text, &used);
        if (text[used] != '\0' || v > 0xFFFFFFFFul) {
            return false;
        }
        out = static_cast<std::uint32_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}
}  // namespace

namespace {

int Run(int argc, char** argv) {
    std::string instance = argc > 1 ? argv[1] : "1";
    std::uint32_t count = 10;
    std::uint32_t intervalMs = 500;
    // The argc tests come first, so argv[2] and argv[3] are read when present and the defaults
    // stand otherwise.
    if ((argc > 2 && !ParseNumber(argv[2], count)) || (argc > 3 && !ParseNumber(argv[3], intervalMs)) ||
        argc > 4) {
        std::cerr << "[ERROR]: usage: pubsub_publisher [instance] [count] [interval-ms]" << std::endl;
        return 255;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    tix::cm::type::InstanceIdentifier id(instance);
    ara::com::internal::skeleton::SkeletonAdapter skeleton(example::kGreetingService, id,
                                                           tix::cm::type::MethodCallProcessingMode::kEvent);
    ara::com::internal::skeleton::event::EventAdapter<example::Greeting> event(
        skeleton.GetSkeleton(), example::kGreetingEvent, example::kGreetingService, id);
    // The event is set up before the service is offered, so a subscriber that finds the service
    // does not meet an unprepared event.
    if (!event.Initialize().HasValue()) {
        std::cerr << "[ERROR]: the greeting event cannot be set up" << std::endl;
        return 255;
    }
    skeleton.OfferService();
    if (!skeleton.IsOffered()) {
        std::cerr << "[ERROR]: the greeting service cannot be offered (see the log line above)" << std::endl;
        return 255;
    }
    std::cout << "[INFO]: offering " << example::kGreetingService.data() << " instance " << instance
              << std::endl;
    for (std::uint32_t i = 1; i <= count && !gStop; ++i) {
        example::Greeting g{i, "hello #" + std::to_string(i) + " from instance " + instance};
        if (!event.Send(g).HasValue()) {
            std::cerr << "[ERROR]: greeting " << i << " not sent" << std::endl;
            return 255;
        }
        std::cout << "[INFO]: published seq=" << i << std::endl;
        // Sleeps in slices of 10 ms so that a signal ends the wait early. The default 500 takes 50
        // slices; an interval of 25 takes three and so lasts about 30 ms.
        for (std::uint32_t waited = 0; waited < intervalMs && !gStop; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    skeleton.StopOfferService();
    std::cout << "[INFO]: stopped offering" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
