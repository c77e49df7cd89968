#include "kibo/framework/kibo_main.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "kibo/framework/kibo_manager.h"
#include "tix/base/child_process.h"
#include "tix/base/standard_output.h"

namespace kibo {

namespace {

constexpr const char* kUsage =
    "Usage: kibo <configuration file below /opt/usr/>; the configuration is described in docs/kibo.md";

int Run(int argc, char* argv[], const MissionRegistrar& extra) {
    // The lines of missions that print at once stay whole.
    tix::base::WriteWholeLines();
    // Help asked for is an answer; a missing or extra argument is a refused command line.
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::cout << kUsage << std::endl;
        return 0;
    }
    if (argc != 2) {
        std::cout << "[Main] Please input the config file path!" << std::endl;
        std::cout << kUsage << std::endl;
        return -1;
    }
    // What the tools of the run create in the tree (perf stat -o, strace, valgrind) is
    // the user's alone, as kibo's own files (0600) and directories (0700) are.
    ::umask(0077);
    // No program that the run starts outlives it, however kibo ends.
    if (!tix::base::GuardChildren()) {
        std::cerr << "[Main] Cannot guard the programs of the run: " << std::strerror(errno) << std::endl;
    }
    bool ok = false;
    {
        KiboManager manager(argv[1], extra);
        ok = manager.Run();
        std::cout << "[Main] Collection jobs finished." << std::endl;
    }
    return ok ? 0 : -1;
}

}  // namespace

int KiboMain(int argc, char* argv[], const MissionRegistrar& extra) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv, extra); });
}

}  // namespace kibo
