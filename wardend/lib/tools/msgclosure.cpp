// msgclosure: the type names a .msg definition is built from.
//   msgclosure USERDIR TYPE   USERDIR before /etc/tixtools/msg/ ("" for none)
#include <cstdio>
#include <string>

#include "tix/base/standard_output.h"
#include "tix/tixtools/utils/tix_msg_manager.h"

namespace {

int Run(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("[ERROR]: usage: msgclosure USERDIR TYPE\n", stderr);
        return 2;
    }
    std::string userDir = argv[1];
    if (!userDir.empty() && userDir.back() != '/') {
        userDir += '/';
    }
    const tix::tixtools::utils::TixMsgManager::TixMsgManager manager("/etc/tixtools/msg/", userDir);
    const auto names = manager.FindMessage(manager.GetJsonString(argv[2]));
    if (names.empty()) {
        std::fprintf(stderr, "[ERROR]: no definition found for %s\n", argv[2]);
        return 1;
    }
    for (const auto& n : names) {
        std::printf("%s\n", n.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return Run(argc, argv); });
}
