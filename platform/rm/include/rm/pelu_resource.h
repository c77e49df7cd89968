#ifndef RM_PELU_RESOURCE_H
#define RM_PELU_RESOURCE_H

#include <string>

namespace ara {
namespace rm {

// Registers this process as a user of the accelerator resource; true when it may use it.
bool RegisterPeluResource();
// Gives the resource back.
bool UnRegisterPeluResource();

}  // namespace rm
}  // namespace ara

namespace tix {
namespace rm {

// The simulation, under the root override: "<root>/run/rm/register" holding "fail"
// makes the registration fail; every call appends one line ("register ok",
// "register failed", "unregister") to "<root>/run/rm/calls.log".
std::string StateDir();
// Sets the answer of the next registrations.
bool SetRegisterResult(bool ok);
// The lines of calls.log; empty when no call was made.
std::string CallLog();

}  // namespace rm
}  // namespace tix

#endif
