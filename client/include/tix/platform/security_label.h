#ifndef TIX_PLATFORM_SECURITY_LABEL_H
#define TIX_PLATFORM_SECURITY_LABEL_H

#include <string>
#include <utility>

namespace tix {
namespace platform {

// (identity, label) of this process's security context; both empty when
// it cannot be read (SELinux disabled).
std::pair<std::string, std::string> GetLabel();
// The part between the second and the third colon of a label ("u:r:app_t:s0"
// gives "app_t"); to the end when there is no third colon; empty without a second.
std::string GetIdentityFromSys(const std::string& label);

}  // namespace platform
}  // namespace tix

#endif
