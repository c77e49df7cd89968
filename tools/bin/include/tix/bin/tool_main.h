#ifndef TIX_BIN_TOOL_MAIN_H
#define TIX_BIN_TOOL_MAIN_H

#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "ara/core/string.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/base/standard_output.h"
#include "tix/bin/tool_heap.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tools {

// RunToolMain's body.
template <typename Factory>
int RunTool(int argc, char* argv[], bool shutdownBackEnd) {
    if (ToolHeapPays(argc > 1 ? argv[1] : nullptr)) {
        PrepareToolHeap();
    }
    ara::vandu::common::log::Log::InitLogging("TIXT", "ARA_LOG", 3, 1, "");
    if (argc > 5099) {
        // Refused before anything is parsed; an error never exits 0.
        std::cout << "[ERROR]: Too many arguments (more than 5099)." << std::endl;
        return -1;
    }
    std::vector<ara::core::String> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0U);
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    std::int32_t result = 0;
    {
        const Factory factory;
        auto command = factory.Create(args);
        result = command->ExecuteCommand(args);
        if (shutdownBackEnd) {
            tix::tixtools::Shutdown();
        }
    }
    return result;
}

// The entry of every tool program: Factory turns the command line into the
// command object of its subcommand, whose result becomes the exit status (-1
// when the answer could not be written).
template <typename Factory>
int RunToolMain(int argc, char* argv[], bool shutdownBackEnd = true) {
    return tix::base::RunCheckedMain([&] { return RunTool<Factory>(argc, argv, shutdownBackEnd); });
}

}  // namespace tools
}  // namespace tix

#endif
