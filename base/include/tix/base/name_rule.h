#ifndef TIX_BASE_NAME_RULE_H
#define TIX_BASE_NAME_RULE_H

#include <functional>
#include <string>

namespace tix {
namespace base {

// Where a name breaks a rule of allowed characters: "' ' at character 9 of
// /tmp/my bags/a.bag" for its first refused character (a byte outside
// printable ASCII told as "byte 0x0a", control bytes of the name shown as
// '?'); empty when every character is allowed.
std::string FirstRefusedCharacter(const std::string& name, const std::function<bool(char)>& allowed);

}  // namespace base
}  // namespace tix

#endif
