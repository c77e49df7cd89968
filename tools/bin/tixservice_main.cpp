/*
 * Runs the tixservice tool by giving its factory to the shared runner.
 */
#include "tix/bin/tool_main.h"
#include "tixservice/tix_service_cmd.h"

int main(int argc, char* argv[]) {
    return tix::tools::RunToolMain<tix::tixservice::TixServiceCmdFactory>(argc, argv);
}
