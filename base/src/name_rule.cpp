/*
 * Describes the first character of a name that the caller's rule refuses; an empty result means
 * none was.
 */
#include "tix/base/name_rule.h"

#include <cstdio>

namespace tix {
namespace base {

std::string FirstRefusedCharacter(const std::string& name, const std::function<bool(char)>& allowed) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (allowed(name[i])) {
            continue;
        }
        // Unsigned, as a signed 0x80 would print as 0xffffff80.
        const auto c = static_cast<unsigned char>(name[i]);
        char shown[16];
        if (c >= 0x20U && c < 0x7FU) {
            (void)std::snprintf(shown, sizeof(shown), "'%c'", static_cast<char>(c));
        } else {
            (void)std::snprintf(shown, sizeof(shown), "byte 0x%02x", static_cast<unsigned>(c));
        }
        std::string printable;
        for (const char ch : name) {
            const auto u = static_cast<unsigned char>(ch);
            // Control characters are masked; bytes from 0x80 stay, so UTF-8 text survives.
            printable += (u < 0x20U || u == 0x7FU) ? '?' : ch;
        }
        // Counts bytes from 1: refusing the space in "a b" gives ' ' at character 2 of a b.
        return std::string(shown) + " at character " + std::to_string(i + 1) + " of " + printable;
    }
    return std::string();
}

}  // namespace base
}  // namespace tix
