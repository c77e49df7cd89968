#ifndef TIX_E2E_DDR_OPTIMIZER_E2E_H
#define TIX_E2E_DDR_OPTIMIZER_E2E_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumo/device_state.h"
#include "process.h"

namespace ddr {

// A kibo run of the optimizer alone under a root override of its own: the
// configuration below <root>/opt/usr/, the device state below <root>/run/lumo/, a
// permexec on PATH that runs its arguments, and a working directory holding
// virtual_node/ with the stress program.
class OptimizerRun {
  public:
    OptimizerRun();
    const std::string& Root() const { return root_; }
    const std::string& WorkDir() const { return work_; }

    // virtual_node/bin/loadforge becomes a copy of the program (or a link to a tree).
    void InstallStressProgram(const std::string& program);
    void LinkVirtualNode(const std::string& tree);

    // Options of `kibo <config>` with the "DdrOptimizer" section given.
    tix::e2e::ProcessOptions Options(const std::string& section,
                                     const std::map<std::string, std::string>& env = {});
    tix::e2e::RunResult Run(const std::string& section, const std::map<std::string, std::string>& env = {},
                            int timeoutMs = 120000);

    // The device state of this root.
    tix::lumo::DeviceState State() const;
    void AddWriteFailure(std::uint32_t after) const;
    // The run directories below <root>/opt/usr/mnt/kibo/, oldest first.
    std::vector<std::string> RunDirs() const;
    // The one file of the directory whose name starts with the prefix.
    static std::string FileWithPrefix(const std::string& dir, const std::string& prefix);

  private:
    tix::e2e::TempDir dir_{"kibo-ddr-opt"};
    std::string root_;
    std::string work_;
};

std::vector<std::string> Lines(const std::string& text);
std::size_t Count(const std::string& text, const std::string& fragment);
bool Has(const std::string& text, const std::string& fragment);

}  // namespace ddr

#endif
