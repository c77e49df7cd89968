/*
 * Runs the tixnode tool, passing false as the runner's third argument.
 */
#include "tix/bin/tool_main.h"
#include "tixnode/tix_node_cmd.h"

int main(int argc, char* argv[]) {
    return tix::tools::RunToolMain<tix::tixnode::TixNodeCmdFactory>(argc, argv, false);
}
