#ifndef TIX_E2E_LOADFORGE_E2E_H
#define TIX_E2E_LOADFORGE_E2E_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace lf {

// Generous deadlines: the tests must pass on a loaded two-core machine, and
// under the sanitizers (the ASan build is unoptimised), where inference and
// encoding run many times slower.
#if defined(TIX_TSAN) || defined(TIX_ASAN)
constexpr int kSlowdown = 4;
#elif defined(TIX_EMULATED)
constexpr int kSlowdown = 6;  // the user-mode emulator
#else
constexpr int kSlowdown = 1;
#endif
// Faults of the resize, encode and inference calls after about four seconds of work (more
// under the sanitizers; the emulator does a few of each per second).
#if defined(TIX_EMULATED)
constexpr const char* kMidRunFaults = "resize:40,venc_get:20,dnn_process:60";
#elif defined(TIX_TSAN) || defined(TIX_ASAN)
constexpr const char* kMidRunFaults = "resize:2500,venc_get:500,dnn_process:500";
#else
constexpr const char* kMidRunFaults = "resize:2500,venc_get:800,dnn_process:3000";
#endif
constexpr int kLineWaitMs = 30000 * kSlowdown;
constexpr int kExitWaitMs = 8000 * kSlowdown;

// A working directory holding virtual_node/ (a link to the built tree), as
// the analysis tool starts loadforge.
class RunDir {
  public:
    RunDir();
    const std::string& Path() const { return dir_.Path(); }
    // Writes a configuration file into the directory; returns its path.
    std::string Config(const std::string& name, const std::string& yaml) const;

  private:
    tix::e2e::TempDir dir_;
};

std::unique_ptr<tix::e2e::Process> Start(const RunDir& dir, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env = {});
std::vector<std::string> Lines(const std::string& text);
// Waits until the process printed at least n lines.
bool WaitLines(const tix::e2e::Process& p, std::size_t n, int timeoutMs = kLineWaitMs);
// The rate of a kind in a report line, or -1 when the line has none.
double Rate(const std::string& line, const std::string& kind);
// A full report line of all four kinds, as the optimizer parses it.
bool IsFullLine(const std::string& line);
// Interrupts the process and returns its exit status.
int Interrupt(tix::e2e::Process& p);
std::size_t Count(const std::string& text, const std::string& fragment);

}  // namespace lf

#endif
