/*
 * Hands the command line to RunToolMain with TixBagCmdFactory, back-end shutdown included.
 */
#include "tix/bin/tool_main.h"
#include "tix/shell/tixbag/tix_bag_cmd_factory.h"

int main(int argc, char* argv[]) {
    return tix::tools::RunToolMain<tix::tixbag::TixBagCmdFactory>(argc, argv);
}
