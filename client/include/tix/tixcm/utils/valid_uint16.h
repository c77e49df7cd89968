#ifndef TIX_TIXCM_UTILS_VALID_UINT16_H
#define TIX_TIXCM_UTILS_VALID_UINT16_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tix {
namespace tixcm {
namespace utils {

// Reads a decimal number as std::stoi does (leading blanks, stops at the
// first non-digit); valid when it converts and lies in 0..65535. Never throws.
std::pair<bool, std::optional<std::uint16_t>> ValidUint16(const std::string& text);
bool JustValidUint16(const std::string& text);

}  // namespace utils
}  // namespace tixcm
}  // namespace tix

#endif
