#ifndef TIX_PLATFORM_LOCAL_DOMAIN_NAME_H
#define TIX_PLATFORM_LOCAL_DOMAIN_NAME_H

#include <gnu/libc-version.h>

#include <string>

namespace tix {
namespace platform {

// "QOR" on the partition whose C library carries the marker, else "RUD".
inline std::string LocalDomainNameFromLibcVersion(const std::string& version) {
    return version.find("zeq-qor-musl") != std::string::npos ? "QOR" : "RUD";
}

inline std::string GetLocalDoaminName() {
    const char* version = gnu_get_libc_version();
    return LocalDomainNameFromLibcVersion(version != nullptr ? std::string(version) : std::string());
}

}  // namespace platform
}  // namespace tix

#endif
