#ifndef TIX_E2E_LOADFORGE_E2E_H
#define TIX_E2E_LOADFORGE_E2E_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace lf {

// Faults of the resize, encode and inference calls (TIX_PLEXA_FAULT) eight seconds
// and eight operations after each kind's first call, the operation's time taken from
// the rate (operations per second of work) that a run of the same kinds reported
// here just before. A worker publishes its first rate about a second and one
// operation after its first call, so it shows a rate before it fails however slowly
// the machine (or an emulator) runs each kind, and it fails after that time however
// long the pauses between its operations grow on a loaded machine.
std::string MidRunFaults(double resizeRate, double encodeRate, double inferenceRate);
// Generous deadlines for a loaded machine; the waits scale them further under
// the sanitizers and the emulator (DeadlineScale).
constexpr int kLineWaitMs = 30000;
constexpr int kExitWaitMs = 8000;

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
