// A host program that runs tixbag command lines in its own process through
// TixBagEntry:
//   tixbag_entry_host <runs> <program name> <tixbag arguments...>
// It installs its own SIGINT handler first, runs the command line <runs>
// times ("{run}" in an argument replaced by the number of the run, from 0),
// printing "result=<n>" after each, then raises SIGINT and says whether its
// own handler still got it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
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
    for (int i = 0; i < runs; ++i) {
        std::vector<std::string> words(argv + 2, argv + argc);
        std::vector<char*> args;
        for (auto& word : words) {
            const std::size_t at = word.find("{run}");
            if (at != std::string::npos) {
                word.replace(at, 5, std::to_string(i));
            }
            args.push_back(&word[0]);
        }
        const std::int32_t r = tix::tixbag::TixBagEntry(static_cast<std::int32_t>(args.size()), args.data());
        std::cout << "result=" << r << std::endl;
    }
    std::raise(SIGINT);
    std::cout << "host handler calls=" << g_hostSignals << std::endl;
    return 0;
}
