#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "kibo/framework/kibo_manager.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a new file in the directory (never one that exists, never through a link), mode 0600.
bool WriteNewFile(int dirFd, const std::string& dir, const std::string& name, const std::string& data) {
    const std::string path = dir + "/" + name;
    tix::base::UniqueFd fd(
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        std::cerr << "[KiboManager] Cannot create " << path << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    if (!tix::base::WriteAll(fd.Get(), data.data(), data.size())) {  // not flushed, as every file of the tree
        std::cerr << "[KiboManager] Cannot write " << path << ": " << std::strerror(errno) << std::endl;
        fd.Reset();
        ::unlinkat(dirFd, name.c_str(), 0);
        return false;
    }
    return true;
}

bool ReadRegularFile(const std::string& path, std::string& data) {
    tix::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) &&
           tix::base::ReadAll(fd.Get(), &data);
}

// Makes the run's own directory in the base: "kibo_data_<stamp>" of the time it is
// made, never one that exists. A name taken by another run (two runs started in the
// same millisecond) gives way to the stamp of the next millisecond; anything else found
// under the name (a planted link) is refused, as CreateOwnDirectoryAt says.
bool CreateRunDirectory(int baseFd, const std::string& base, std::string& name, tix::base::UniqueFd& runFd) {
    constexpr int kNames = 1000;
    std::string taken;
    for (int tried = 0; tried < kNames; ++tried) {
        std::string stamp;
        do {
            if (!taken.empty()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!Utils::GetCurrentTimeStamp(stamp)) {
                std::cerr << "[KiboManager] Failed to get time stamp!" << std::endl;
                return false;
            }
        } while (stamp == taken);
        name = paths::kRunDirPrefix + stamp;
        struct stat st {};
        if (::mkdirat(baseFd, name.c_str(), layout::kDirMode) != 0 && errno == EEXIST &&
            ::fstatat(baseFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            taken = stamp;
            continue;
        }
        // Made here: its mode exactly, whatever the umask left of it.
        if (!Utils::CreateOwnDirectoryAt(baseFd, base, name, runFd)) {
            return false;
        }
        if (::fchmod(runFd.Get(), layout::kDirMode) != 0) {
            std::cerr << "[KiboManager] Cannot set the mode of " << base << name << ": "
                      << std::strerror(errno) << std::endl;
            return false;
        }
        return true;
    }
    std::cerr << "[KiboManager] No free name for the run directory in " << base << std::endl;
    return false;
}

}  // namespace

bool KiboManager::HandlePublicAffairs() {
    if (parallelCollectNames_.empty() && collectNames_.empty()) {
        std::cout << "[KiboManager] collectMode & parallelCollectMode empty, using historyDataPath instead!"
                  << std::endl;
    }
    if (!CreateOutputTree()) {
        std::cerr << "[KiboManager] Output directory not exist!" << std::endl;
        return false;
    }
    if (!SaveConfigFile()) {
        std::cout << "[KiboManager] Warning: Failed to save config file to output directory!" << std::endl;
    }
    if (!SaveEnvironment()) {
        std::cout << "[KiboManager] Warning: Failed to save environment file to output directory!"
                  << std::endl;
    }
    return true;
}

bool KiboManager::CreateOutputTree() {
    // Each directory of the tree is made or checked one name at a time, so that a link
    // or another user's directory planted on the way is refused, never written into.
    const std::string base = paths::SysPath(paths::kOutputBaseDir);
    tix::base::UniqueFd baseFd;
    std::string name;
    tix::base::UniqueFd runFd;
    if (!Utils::CreateOwnDirectory(paths::SysPath("/"), std::string(paths::kOutputBaseDir).substr(1),
                                   baseFd) ||
        !CreateRunDirectory(baseFd.Get(), base, name, runFd)) {
        return false;
    }
    outputDir_ = base + name + "/";
    envDir_ = outputDir_ + layout::kEnvInfoDir;
    if (!Utils::CreateOwnDirectoryAt(runFd.Get(), outputDir_, layout::kEnvInfoDir, envDirFd_)) {
        return false;
    }
    runDir_ = outputDir_;
    std::cout << "[KiboManager] Create env info directory successfully: " << envDir_ << std::endl;
    const struct {
        const char* dir;
        const char* label;
    } kSubdirs[] = {{layout::kRawDataDir, "raw data"}, {layout::kJsonDir, "json"}, {layout::kCsvDir, "csv"}};
    for (const auto& sub : kSubdirs) {
        const std::string path = outputDir_ + sub.dir;
        tix::base::UniqueFd subFd;
        if (!Utils::CreateOwnDirectoryAt(runFd.Get(), outputDir_, sub.dir, subFd)) {
            return false;
        }
        std::cout << "[KiboManager] Create " << sub.label << " directory successfully: " << path << std::endl;
    }
    return true;
}

bool KiboManager::SaveConfigFile() {
    if (!IsDirectory(envDir_)) {
        std::cerr << "[KiboManager] The envDir does not exist! " << envDir_ << std::endl;
        return false;
    }
    if (access(configPath_.c_str(), F_OK) != 0) {
        std::cerr << "[KiboManager] The configFile does not exist! " << configPath_ << std::endl;
        return false;
    }
    // The bytes that were screened and parsed, not a second read of the path.
    return WriteNewFile(envDirFd_.Get(), envDir_, "kibo_config.json", configText_);
}

bool KiboManager::SaveEnvironment() {
    if (!IsDirectory(envDir_)) {
        std::cerr << "[KiboManager] The envDir does not exist! " << envDir_ << std::endl;
        return false;
    }
    const std::string versionFile = envDir_ + "/tavro_tool_upgrade_display_version";
    Command version{"permexec", "tavro-tool", "upgrade", "display", "version"};
    version.RedirectStdout(versionFile, false);
    if (Utils::ExecuteCommandStatus(version) != 0) {
        std::cerr << "[KiboManager] Fail to execute: permexec tavro-tool upgrade display version"
                  << std::endl;
    }
    if (access(versionFile.c_str(), F_OK) != 0) {
        std::cerr << "[KiboManager] The tavro_tool_upgrade_display_version file " << versionFile
                  << " does not exist! " << std::endl;
    }
    for (const char* fixed : {paths::kEtcTavroVersion, paths::kEtcUmboLatest, paths::kEtcSysVersionPelu}) {
        const std::string source = paths::SysPath(fixed);
        if (access(source.c_str(), F_OK) != 0) {
            std::cerr << "[KiboManager] The env file " << source << " does not exist! " << std::endl;
            continue;
        }
        const std::string name = std::string(fixed).substr(std::string(fixed).rfind('/') + 1);
        std::string data;
        if (!ReadRegularFile(source, data) || !WriteNewFile(envDirFd_.Get(), envDir_, name, data)) {
            std::cerr << "[KiboManager] Failed to copy the env file " << source << "!" << std::endl;
        }
    }
    return true;
}

}  // namespace kibo
