#include "kibo/framework/kibo_main.h"

#include <iostream>

#include "kibo/framework/kibo_manager.h"
#include "tix/base/standard_output.h"

namespace kibo {

namespace {

int Run(int argc, char* argv[], const MissionRegistrar& extra) {
    if (argc != 2) {
        std::cout << "[Main] Please input the config file path!" << std::endl;
        return -1;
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
