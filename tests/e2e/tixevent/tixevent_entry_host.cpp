// A host process that runs one tixevent command line twice through
// TixEventEntry, each run ended by a SIGINT to itself after DELAY_MS, and
// then checks that its own SIGINT handler is in place again.
//
//   tixevent_entry_host DELAY_MS tixevent <subcommand> [args...]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "tix/shell/tixevent/tix_event_command.h"

namespace {

volatile sig_atomic_t gHostSignals = 0;

void HostHandler(int) {
    gHostSignals = gHostSignals + 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        return 2;
    }
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    sigaction(SIGINT, &host, nullptr);
    const int delayMs = std::atoi(argv[1]);
    for (int run = 0; run < 2; ++run) {
        std::thread interrupter([delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            ::kill(::getpid(), SIGINT);
        });
        const std::int32_t result = tix::tixevent::TixEventEntry(argc - 2, argv + 2);
        interrupter.join();
        std::cout << "RESULT " << result << std::endl;
    }
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    std::cout << (now.sa_handler == HostHandler ? "HOST HANDLER BACK" : "HOST HANDLER LOST") << std::endl;
    ::kill(::getpid(), SIGINT);
    std::cout << "HOST SIGNALS " << gHostSignals << std::endl;
    return 0;
}
