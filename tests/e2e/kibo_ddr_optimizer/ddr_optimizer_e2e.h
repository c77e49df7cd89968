#ifndef TIX_E2E_DDR_OPTIMIZER_E2E_H
#define TIX_E2E_DDR_OPTIMIZER_E2E_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kibo_tree.h"
#include "lumo/device_state.h"

namespace ddr {

// A kibo run of the optimizer alone under a root override of its own: the
// configuration below <root>/opt/usr/, the device state below <root>/run/lumo/, a
// permexec on PATH that runs its arguments, and a working directory holding
// virtual_node/ with the stress program.
class OptimizerRun : public tix::e2e::KiboTree {
  public:
    OptimizerRun();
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
    // The run directories below <root>/opt/usr/mnt/kibo/, oldest first, each with a trailing '/'.
    std::vector<std::string> RunDirs() const;
    // The one file of the directory whose name starts with the prefix.
    static std::string FileWithPrefix(const std::string& dir, const std::string& prefix);

  private:
    std::string work_;
};

using tix::testsupport::Count;
using tix::testsupport::Has;
using tix::testsupport::Lines;

}  // namespace ddr

#endif
