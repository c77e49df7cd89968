/*
 * Parses decimal text into a 16-bit number, and reads the process's SELinux context along with the
 * third colon-separated part of it. JustValidUint16 and GetLabel are thin layers over ValidUint16
 * and GetIdentityFromSys. No state is kept, and failure comes back as a value: false with nullopt,
 * or empty strings.
 */
#include <selinux/selinux.h>

#include <exception>
#include <string>

#include "tix/platform/security_label.h"
#include "tix/tixcm/utils/valid_uint16.h"

namespace tix {
namespace tixcm {
namespace utils {

std::pair<bool, std::optional<std::uint16_t>> ValidUint16(const std::string& text) {
    int value = 0;
    try {
        // std::stoi skips leading blanks and stops at the first non-digit, so "12abc" gives 12;
        // text without digits or beyond int throws.
        value = std::stoi(text);
    } catch (const std::exception&) {
        return {false, std::nullopt};
    }
    if (value < 0 || value > 65535) {
        return {false, std::nullopt};
    }
    return {true, static_cast<std::uint16_t>(value)};
}

bool JustValidUint16(const std::string& text) {
    return ValidUint16(text).first;
}

}  // namespace utils
}  // namespace tixcm

namespace platform {

std::pair<std::string, std::string> GetLabel() {
    char* context = nullptr;
    if (getcon(&context) < 0) {
        if (context != nullptr) {
            freecon(context);
        }
        return {"", ""};
    }
    // Copied before freecon releases the buffer that getcon allocated.
    std::string label = context != nullptr ? context : "";
    if (context != nullptr) {
        freecon(context);
    }
    return {GetIdentityFromSys(label), label};
}

std::string GetIdentityFromSys(const std::string& label) {
    const std::size_t first = label.find(':');
    if (first == std::string::npos) {
        return "";
    }
    const std::size_t second = label.find(':', first + 1);
    if (second == std::string::npos) {
        return "";
    }
    const std::size_t third = label.find(':', second + 1);
    if (third == std::string::npos) {
        return label.substr(second + 1);
    }
    // In "u:r:app_t:s0" second is 3 and third is 9, so the five characters from index 4 are
    // returned: "app_t".
    return label.substr(second + 1, third - second - 1);
}

}  // namespace platform
}  // namespace tix
