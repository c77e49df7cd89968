/*
 * Hands the command line to the shared tool runner, instantiated with the field tool's factory.
 */
#include "tix/bin/tool_main.h"
#include "tixfield/tix_field_cmd.h"

int main(int argc, char* argv[]) {
    return tix::tools::RunToolMain<tix::tixfield::TixFieldCmdFactory>(argc, argv);
}
