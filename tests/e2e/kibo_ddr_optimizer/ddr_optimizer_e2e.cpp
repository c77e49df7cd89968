/*
 * Prepares a root for kibo runs with the optimizer alone, starts them and reads back what they
 * left. The constructor points this process at the same root, so State and AddWriteFailure work on
 * the device state that the started program uses. A stress program is installed or linked before a
 * run that needs one. Run goes through Options, which writes the configuration and sets the
 * environment and working directory.
 */
#include "ddr_optimizer_e2e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "lumo/lumo_device.h"
#include "tix/platform/sysroot.h"

namespace ddr {

namespace fs = std::filesystem;

OptimizerRun::OptimizerRun() : KiboTree("kibo_ddr", Proc::kNone, "kibo-ddr-opt"), work_(root_ + "/work") {
    fs::create_directories(root_ + "/bin");
    fs::create_directories(work_);
    tix::e2e::WriteFile(root_ + "/bin/permexec", "#!/bin/sh\nexec \"$@\"\n");
    chmod((root_ + "/bin/permexec").c_str(), 0755);
    // This process reads and seeds the same device state as the programs it starts.
    tix::platform::SetSysRootForTest(root_);
}

void OptimizerRun::InstallStressProgram(const std::string& program) {
    fs::create_directories(work_ + "/virtual_node/bin");
    fs::create_directories(work_ + "/virtual_node/config");
    const std::string target = work_ + "/virtual_node/bin/loadforge";
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0600);  // the optimizer makes it executable
    tix::e2e::WriteFile(work_ + "/virtual_node/config/Config.yaml", "runTimes: 40\n");
}

void OptimizerRun::LinkVirtualNode(const std::string& tree) {
    // Fails when virtual_node already exists, so a run uses either this or InstallStressProgram.
    fs::create_symlink(tree, work_ + "/virtual_node");
}

tix::e2e::ProcessOptions OptimizerRun::Options(const std::string& section,
                                               const std::map<std::string, std::string>& env) {
    const std::string config =
        R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [], "analyzeMode": [],
 "optimizeMode": ["DdrOptimizer"], "compareMode": {"comparatorName": [], "versionMap": {}}},
 "DdrOptimizer": )" +
        section + "}";
    tix::e2e::ProcessOptions o = KiboTree::Options(WriteConfig(config));
    for (const auto& e : env) {
        // insert keeps a value that the base options already set. PATH is assigned afterwards, so
        // a caller cannot replace it and permexec from this root is found first.
        o.env.insert(e);
    }
    o.env["PATH"] = root_ + "/bin:/usr/bin:/bin";
    // The stress program is reached through paths relative to this directory, such as
    // ./virtual_node/config/Config.yaml.
    o.cwd = work_;
    return o;
}

tix::e2e::RunResult OptimizerRun::Run(const std::string& section,
                                      const std::map<std::string, std::string>& env, int timeoutMs) {
    return tix::e2e::RunProgram(Options(section, env), timeoutMs);
}

tix::lumo::DeviceState OptimizerRun::State() const {
    tix::lumo::DeviceState s;
    std::string error;
    if (!tix::lumo::ReadState(s, &error)) {
        throw std::runtime_error(error);
    }
    return s;
}

// The first "after" partition writes still succeed: with 1, the default pass on a fresh device can
// write partition 0 and the candidate writes that follow are refused.
void OptimizerRun::AddWriteFailure(std::uint32_t after) const {
    tix::lumo::Failure f;
    f.call = "set";
    f.mainCmd = LUMO_MAIN_QOS;
    f.subCmd = LUMO_QOS_PARTITION;
    f.after = after;
    f.ret = LUMO_ERR_STATE;
    if (!tix::lumo::UpdateState([&](tix::lumo::DeviceState& s) { s.failures.push_back(f); })) {
        throw std::runtime_error("cannot add a failure");
    }
}

std::vector<std::string> OptimizerRun::RunDirs() const {
    std::vector<std::string> dirs = KiboTree::RunDirs();
    for (std::string& d : dirs) {
        d += "/";
    }
    return dirs;
}

std::string OptimizerRun::FileWithPrefix(const std::string& dir, const std::string& prefix) {
    return tix::e2e::OneFile(dir, prefix);
}

}  // namespace ddr
