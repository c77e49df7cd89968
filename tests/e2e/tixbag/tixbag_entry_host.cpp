// A host program that runs tixbag command lines in its own process through
// TixBagEntry:
//   tixbag_entry_host <runs> <program name> <tixbag arguments...>
// It installs its own SIGINT handler first, runs the command line <runs>
// times, printing "result=<n>" after each, then raises SIGINT and says
// whether its own handler still got it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "tix/shell/tixbag/tix_bag_cmd_factory.h"

namespace {
volatile std::sig_atomic_t g_hostSignals = 0;
extern "C" void HostHandler(int) {
    g_hostSignals = g_hostSignals + 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tixbag_entry_host <runs> <program name> <args...>\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = HostHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    const int runs = std::atoi(argv[1]);
    std::vector<char*> args(argv + 2, argv + argc);
    for (int i = 0; i < runs; ++i) {
        const std::int32_t r = tix::tixbag::TixBagEntry(static_cast<std::int32_t>(args.size()), args.data());
        std::cout << "result=" << r << std::endl;
    }
    std::raise(SIGINT);
    std::cout << "host handler calls=" << g_hostSignals << std::endl;
    return 0;
}
