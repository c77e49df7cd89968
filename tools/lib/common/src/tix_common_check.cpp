// Input checks and the splitting of names typed by the user.
#include <algorithm>
#include <array>
#include <regex>
#include <string>

#include "tix/com/config/e2e_config.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace w = tix::wardend;

namespace {
// The log text in GetNameAndUuid spells this limit out, so both have to change together.
constexpr std::size_t kMaxEventNameWithUuidLength = 5050U;

// An empty text passes; otherwise match(text) decides, a text that does not
// match logging invalidLine and the text. A regular expression that fails
// logs that and fails.
template <typename Match>
bool EmptyOrMatching(const TixCommon::String& text, Match match, const char* invalidLine) {
    if (text.empty()) {
        return true;
    }
    // The patterns are statics inside match, built on its first call, so this try covers a failing
    // construction as well as a failing match.
    try {
        if (match(text)) {
            return true;
        }
    } catch (const std::exception& e) {
        TixLog::Warn() << "[TixCommon]: Regex_match failed, error=" << e.what();
        return false;
    }
    TixLog::Warn() << invalidLine << text;
    return false;
}
}  // namespace

// Splits a trailing bracketed suffix off an event name. For an empty or overlong name the result
// is empty and suffix keeps whatever the caller had in it; a name without a suffix clears it.
TixCommon::String TixCommon::GetSubEventName(const String& eventName, String& suffix) {
    if (eventName.size() > kMaxEventNameLength) {
        TixLog::Error() << "Event name length should be not more than 5000.";
        return "";
    }
    if (eventName.empty()) {
        return "";
    }
    const std::size_t open = inspect::TrailingSuffixOpen(eventName);
    if (open == String::npos) {
        suffix.clear();
        return eventName;
    }
    // The length leaves out everything up to the opening bracket and the last character: for
    // "Ev[abc]" open is 2 and the size 7, so 7 - 2 - 2 = 3 characters, "abc", are taken.
    suffix = eventName.substr(open + 1, eventName.size() - open - 2);
    return eventName.substr(0, open);
}

// Both outputs stay untouched when the input is too long, and uuid stays untouched when there is
// no opening bracket, so callers should pass in cleared strings.
void TixCommon::GetNameAndUuid(String input, String& pureName, String& uuid) {
    if (input.size() > kMaxEventNameWithUuidLength) {
        TixLog::Error() << "Event name length with uuid should be not more than 5050.";
        return;
    }
    const auto open = input.rfind('[');
    const auto close = input.rfind(']');
    if (open != String::npos) {
        // A missing closing bracket, or one before the last opening bracket, lets the uuid run to
        // the end of the text: "Ev[12]" and "Ev[12" both give "Ev" and "12".
        const std::size_t end = (close != String::npos && close > open) ? close : input.size();
        uuid = input.substr(open + 1, end - open - 1);
        pureName = input.substr(0, open);
    } else {
        pureName = input;
    }
    TixLog::Verbose() << "[GetNameAndUuid][pureName=" << pureName << ", uuid=" << uuid << "]";
}

bool TixCommon::IsUsingDSHM(const std::vector<w::TransportQos>& list) {
    return std::any_of(list.begin(), list.end(), [](w::TransportQos q) {
        return q == w::TransportQos::DSHM || q == w::TransportQos::DSHM_MBUF;
    });
}

bool TixCommon::CheckDomainID(std::uint16_t domainId) {
    // kMaxDomainId itself is already out of range, while kNoDomainId passes because it means that
    // no domain was chosen.
    if (domainId < kMaxDomainId || domainId == kNoDomainId) {
        return true;
    }
    TixLog::Warn() << "[TixCommon] DomainID is invalid. domainID=" << domainId;
    return false;
}

bool TixCommon::IsValidNumber(const String& text) {
    try {
        // The star lets an empty text pass, and regex_match must cover the whole text, so "12a"
        // fails. The size of the number is not checked, only its digits.
        static const std::regex number("[0-9]*", std::regex::ECMAScript);
        return std::regex_match(text, number);
    } catch (const std::exception& e) {
        TixLog::Warn() << "[TixCommon] Regex_match failed, error=" << e.what();
        return false;
    }
}

// An empty uuid passes as well, which fits the query filter, where an empty uuid selects every
// record.
bool TixCommon::CheckUuid(const String& uuid) {
    if (IsValidNumber(uuid)) {
        return true;
    }
    TixLog::Warn() << "[TixCommon] Uuid is invalid. uuid=" << uuid;
    return false;
}

bool TixCommon::CheckIP(const String& address) {
    return EmptyOrMatching(
        address,
        [](const String& text) {
            // The alternatives keep each part within 0 to 255: "256" fits none of them in full.
            // One leading zero, as in "01", is accepted.
            static const std::regex ipv4(
                R"(^((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$)");
            // All eight groups have to be written out, so a shortened form such as "::1" does not
            // match.
            static const std::regex ipv6(R"(^([\da-fA-F]{1,4}:){7}[\da-fA-F]{1,4}$)");
            return std::regex_match(text, ipv4) || std::regex_match(text, ipv6);
        },
        "[TixCommon] IP is invalid. IP=");
}

bool TixCommon::CheckSOMEIPNet(const String& name) {
    return EmptyOrMatching(
        name,
        [](const String& text) {
            static const std::regex net("[a-zA-Z_][a-zA-Z0-9_]*");
            return std::regex_match(text, net);
        },
        "[TixCommon] SomeipNet is invalid. someipNet=");
}

}  // namespace tix

// --- conversions into the runtime's configuration --------------------------

namespace tix {

namespace {
constexpr std::uint8_t kNoProtection = 255U;
// Handed on as the data id when the list does not hold exactly one id.
constexpr std::uint32_t kNoSingleDataId = 0xFFFFFFFEU;
constexpr std::size_t kProfile22Ids = 16U;

// GetE2EConfig casts an accepted number straight to the runtime's E2EProfile, so a number may be
// added only if that enum has it too.
bool AcceptedProfile(std::uint8_t p) {
    switch (p) {
        case 4:
        case 5:
        case 6:
        case 7:
        case 11:
        case 22:
        case 41:
        case 44:
            return true;
        default:
            return false;
    }
}
}  // namespace

// Null means that no end-to-end configuration applies, either because none was asked for or
// because the profile is not accepted; callers have to allow for it.
std::shared_ptr<tix::com::config::E2EConfig> TixCommon::GetE2EConfig(const w::E2EConfigInfo& info) {
    const auto profile = static_cast<std::uint8_t>(info.e2eProfile);
    if (profile == kNoProtection || !AcceptedProfile(profile)) {
        return nullptr;
    }
    std::shared_ptr<tix::com::config::E2EConfig> config;
    // Profile 22 is the one built from a list of ids instead of a single data id.
    if (profile == 22U) {
        std::array<std::uint8_t, kProfile22Ids> ids{};
        for (std::size_t i = 0; i < ids.size() && i < info.dataIdList.size(); ++i) {
            // Only the low byte of an id is kept, so 0x1234 becomes 0x34. Ids beyond the sixteenth
            // are ignored and missing ones stay 0.
            ids[i] = static_cast<std::uint8_t>(info.dataIdList[i] & 0xFFU);
        }
        config = std::make_shared<tix::com::config::E2EConfig>(ids);
    } else {
        const std::uint32_t dataId = info.dataIdList.size() == 1U ? info.dataIdList.front() : kNoSingleDataId;
        config = std::make_shared<tix::com::config::E2EConfig>(
            static_cast<tix::com::config::E2EProfile>(profile), dataId);
    }
    // The settings common to both ways of construction are applied here, after the object exists.
    GetProfileConfig(config, info);
    return config;
}

void TixCommon::GetProfileConfig(const std::shared_ptr<tix::com::config::E2EConfig>& config,
                                 const w::E2EConfigInfo& info) {
    if (!config) {
        return;
    }
    config->DisableE2ECheck(info.disableE2ECheck);
    config->EnableCRCHardware(info.enableCRCHardware);
    config->SetMinDataLength(info.minDataLength);
    config->SetMaxDataLength(info.maxDataLength);
    config->SetDataLength(info.dataLength);
    config->SetMaxDeltaCounter(info.maxDeltaCounter);
    const auto mode = static_cast<std::uint8_t>(info.dataIdMode);
    // Modes 0 and 3 are passed through; any other value becomes 3.
    config->SetDataIDMode(mode == 0U || mode == 3U ? mode : static_cast<std::uint8_t>(3U));
    config->SetE2EOffset(info.offset);
}

tix::com::SerializationType TixCommon::GetSerializationType(w::SerializationType type) {
    const auto value = static_cast<std::uint32_t>(type);
    if (value <= 2U) {
        TixLog::Verbose() << "[TixCommon][GetSerializationType][SerializationType=" << value << "]";
        // The value is carried over by number, so 0 to 2 must mean the same in both enums. Larger
        // values fall back to CM.
        return static_cast<tix::com::SerializationType>(value);
    }
    return tix::com::SerializationType::CM;
}

}  // namespace tix
