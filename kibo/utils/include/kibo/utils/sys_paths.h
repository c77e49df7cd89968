#ifndef KIBO_UTILS_SYS_PATHS_H
#define KIBO_UTILS_SYS_PATHS_H

#include <string>

namespace kibo {
namespace paths {

// Fixed system paths of kibo. They are reached through SysPath(), which puts them
// under the root override (TIX_SYSROOT) when one is set.
constexpr const char* kOptUsrDir = "/opt/usr/";
constexpr const char* kOutputBaseDir = "/opt/usr/mnt/kibo/";
constexpr const char* kRunDirPrefix = "kibo_data_";
constexpr const char* kProcCpuInfo = "/proc/cpuinfo";
constexpr const char* kProcUptime = "/proc/uptime";
constexpr const char* kProcStat = "/proc/stat";
constexpr const char* kProcUinfoDir = "/proc/uinfo/";
constexpr const char* kEtcTavroVersion = "/etc/tavro_version";
constexpr const char* kEtcUmboLatest = "/etc/umbo-latest";
constexpr const char* kEtcSysVersionPelu = "/etc/sys_version_pelu.conf";

// The path as this process must open it: below the root override when one is set.
std::string SysPath(const std::string& absolutePath);
// The root override with symbolic links resolved; "" when there is none.
std::string ResolvedSysRoot();

}  // namespace paths
}  // namespace kibo

#endif
