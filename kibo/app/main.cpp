/*
 * Passes the command line to KiboMain and exits with its result.
 */
#include "kibo/framework/kibo_main.h"

int main(int argc, char* argv[]) {
    return kibo::KiboMain(argc, argv);
}
