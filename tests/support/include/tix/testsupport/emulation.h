#ifndef TIX_TESTSUPPORT_EMULATION_H
#define TIX_TESTSUPPORT_EMULATION_H

namespace tix {
namespace testsupport {

// True when the tests run through a user-mode emulator. There every program a
// test starts is, to the kernel, the emulator: /proc/<pid>/exe and argv[0]
// name it, so a lookup by program name (pidof) does not find the program.
#if defined(TIX_EMULATED)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// The reason given by the checks skipped for that.
constexpr const char* kNotFoundByName =
    "under the user-mode emulator pidof does not find an emulated program by its name";

}  // namespace testsupport
}  // namespace tix

#endif
