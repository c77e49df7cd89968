/*
 * Runs loadforge::Main under RunCheckedMain and returns its result as the exit code.
 */
#include "loadforge.h"
#include "tix/base/standard_output.h"

int main(int argc, char** argv) {
    return tix::base::RunCheckedMain([&] { return loadforge::Main(argc, argv); });
}
