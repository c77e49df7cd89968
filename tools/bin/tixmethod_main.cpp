/*
 * Runs the tixmethod tool by giving its factory to the shared runner.
 */
#include "tix/bin/tool_main.h"
#include "tixmethod/tix_method_cmd.h"

int main(int argc, char* argv[]) {
    return tix::tools::RunToolMain<tix::tixmethod::TixMethodCmdFactory>(argc, argv);
}
