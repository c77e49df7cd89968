/*
 * Hands the command line to RunToolMain with TixEventCmdFactory, back-end shutdown included.
 */
#include "tix/bin/tool_main.h"
#include "tix/shell/tixevent/tix_event_command.h"

int main(int argc, char* argv[]) {
    return tix::tools::RunToolMain<tix::tixevent::TixEventCmdFactory>(argc, argv);
}
