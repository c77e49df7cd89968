#ifndef KIBO_FRAMEWORK_KIBO_MAIN_H
#define KIBO_FRAMEWORK_KIBO_MAIN_H

#include "kibo/framework/mission_table.h"

namespace kibo {

// The program: one argument, the configuration path. Returns 0 when every phase
// succeeded and its lines were written, -1 (exit status 255) otherwise. `extra` adds missions to the tables
// (a test build registers its own there).
int KiboMain(int argc, char* argv[], const MissionRegistrar& extra = nullptr);

}  // namespace kibo

#endif
