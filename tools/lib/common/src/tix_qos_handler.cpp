/*
 * Turns the transport list of a registration record into the set of modes the runtime is
 * configured with. The client and play paths first fold the list into a bit mask and compare the
 * mask as a whole, so neither order nor repeats in the list matter. DealWithClientQos reduces the
 * list to what a client should use and leaves the FSHM and PCIE combinations to
 * DealWithClientQosAppend, which adds to the same set. DealWithPlayQos widens or replaces
 * transports for playback, while GetOriginQos maps entry by entry without reduction. No state is
 * kept between calls apart from constant lookup tables.
 */
#include "tix/tools/tix_qos_handler.h"

#include <string>
#include <unordered_map>

#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace w = tix::wardend;
using tix::com::TransportMode;

namespace {

// One bit per transport, so that every combination has its own sum. These values are separate from
// the numbers of the enums, and the log text in GetTransportQosNum repeats them, so both must
// change together.
constexpr std::uint32_t kIcc = 1U;
constexpr std::uint32_t kUdp = 2U;
constexpr std::uint32_t kShm = 4U;
constexpr std::uint32_t kDshm = 8U;
constexpr std::uint32_t kRawData = 16U;
constexpr std::uint32_t kFshm = 32U;
constexpr std::uint32_t kPcie = 64U;

std::uint32_t Bit(w::TransportQos q) {
    switch (q) {
        case w::TransportQos::ICC:
            return kIcc;
        case w::TransportQos::UDP:
            return kUdp;
        case w::TransportQos::SHM:
            return kShm;
        case w::TransportQos::DSHM:
            return kDshm;
        case w::TransportQos::DSHM_MBUF:
            return kRawData;
        case w::TransportQos::FSHM:
            return kFshm;
        case w::TransportQos::PCIE:
            return kPcie;
        // An unknown transport adds nothing to the mask, whereas TransportQosToMode turns it into
        // UDP.
        default:
            return 0U;
    }
}

}  // namespace

// Returns a reference into a static table, which stays valid after the call. Keys 2 and 4 both
// give DSHM, so the mode alone no longer tells whether raw data was asked for.
const TransportMode& TransportQosToMode(w::TransportQos qos) {
    static const std::unordered_map<std::uint8_t, TransportMode> table{
        {0U, TransportMode::UDP}, {1U, TransportMode::ICC},  {2U, TransportMode::DSHM},
        {3U, TransportMode::SHM}, {4U, TransportMode::DSHM}, {5U, TransportMode::FSHM},
        {6U, TransportMode::PCIE}};
    const auto it = table.find(static_cast<std::uint8_t>(qos));
    if (it == table.end()) {
        TixLog::Warn() << "[TransportQosToMode][Unknown qos, so use udp as default qos]";
        return table.at(0U);
    }
    return it->second;
}

const ara::core::String& TransportQosToStr(w::TransportQos qos) {
    static const std::unordered_map<std::uint8_t, ara::core::String> table{
        {0U, "UDP"},  {1U, "ICC"}, {2U, "DSHM"}, {3U, "SHM"}, {4U, "DSHM with rawdata"},
        {5U, "FSHM"}, {6U, "PCIE"}};
    const auto it = table.find(static_cast<std::uint8_t>(qos));
    // Falls back to the UDP text just as TransportQosToMode falls back to the UDP mode, but
    // without a warning.
    return it == table.end() ? table.at(0U) : it->second;
}

// UDP, SHM and UDP again give 2 | 4 = 6. An empty list gives 0.
std::uint32_t TixQosHandler::GetTransportQosNum(const std::vector<w::TransportQos>& list) {
    std::uint32_t mask = 0U;
    for (w::TransportQos q : list) {
        mask |= Bit(q);
    }
    TixLog::Verbose() << "Server's transport mode is " << mask << "."
                      << "[ICC=1, UDP=2, SHM=4, DSHM=8, RAWDATA=16, FSHM=32, PCIE=64]";
    return mask;
}

// Distinct transports can share a mode, so the set may be smaller than the list.
TixQosHandler::ModeSet TixQosHandler::GetOriginQos(const std::vector<w::TransportQos>& list) {
    ModeSet modes;
    for (w::TransportQos q : list) {
        modes.insert(TransportQosToMode(q));
        TixLog::Verbose() << "[GetOriginQos][Transport qos=" << TransportQosToStr(q) << "]";
    }
    return modes;
}

// Matches the exact mask, not single bits, so a new combination needs its own case here or in
// DealWithClientQosAppend. A mask named in neither place yields an empty set.
TixQosHandler::ModeSet TixQosHandler::DealWithClientQos(const std::vector<w::TransportQos>& list,
                                                        const ara::core::String& appName,
                                                        const ara::core::String& hostDomainName) {
    const std::uint32_t mask = GetTransportQosNum(list);
    ModeSet modes;
    switch (mask) {
        case kIcc:
            modes = {TransportMode::ICC};
            break;
        // These combinations collapse to UDP alone: ICC, UDP and SHM give 1 + 2 + 4 = 7 and end
        // here. UDP with SHM only, mask 6, is handled separately and keeps both modes. The return
        // also skips the append step and PrintQosInfo.
        case kUdp:
        case kIcc | kUdp:
        case kIcc | kUdp | kShm:
        case kUdp | kDshm:
        case kIcc | kUdp | kDshm:
        case kUdp | kFshm:
        case kIcc | kUdp | kFshm:
            TixLog::Info() << "Transport qos is UDP.";
            return {TransportMode::UDP};
        case kShm:
            modes = {TransportMode::SHM};
            break;
        // ICC is preferred if it is available for this application and host domain; shared memory
        // is the fallback.
        case kIcc | kShm:
            modes = {TixCommon::IsIccAvailable(appName, hostDomainName) ? TransportMode::ICC
                                                                        : TransportMode::SHM};
            break;
        case kUdp | kShm:
            modes = {TransportMode::UDP, TransportMode::SHM};
            break;
        case kDshm:
            modes = {TransportMode::DSHM};
            break;
        case kIcc | kDshm:
            modes = {TixCommon::IsIccAvailable(appName, hostDomainName) ? TransportMode::ICC
                                                                        : TransportMode::DSHM};
            break;
        case kRawData:
            modes = {TransportMode::DSHM};
            break;
        // Not an error yet: the append step below still gets to look at the mask.
        default:
            break;
    }
    DealWithClientQosAppend(mask, modes, appName, hostDomainName);
    PrintQosInfo(modes);
    return modes;
}

// None of its masks appears in the first switch, so the set is still empty whenever a case here
// inserts something.
void TixQosHandler::DealWithClientQosAppend(std::uint32_t mask, ModeSet& modes,
                                            const ara::core::String& appName,
                                            const ara::core::String& hostDomainName) {
    switch (mask) {
        case kFshm:
            modes.insert(TransportMode::FSHM);
            break;
        case kIcc | kFshm:
            modes.insert(TixCommon::IsIccAvailable(appName, hostDomainName) ? TransportMode::ICC
                                                                            : TransportMode::FSHM);
            break;
        // Unlike UDP with DSHM, which is reduced to UDP, the addition of PCIE keeps all three
        // modes. The mask is 2 + 8 + 64 = 74.
        case kUdp | kDshm | kPcie:
            modes.insert({TransportMode::UDP, TransportMode::DSHM, TransportMode::PCIE});
            break;
        case kFshm | kPcie:
            modes.insert({TransportMode::FSHM, TransportMode::PCIE});
            break;
        default:
            break;
    }
}

void TixQosHandler::PrintQosInfo(const ModeSet& modes) {
    // Keyed by the number of the mode, not of the transport setting: UDP is 1 here but 0 in the
    // tables above.
    static const std::unordered_map<std::uint8_t, std::string> names{
        {1U, "UDP"}, {2U, "SHM"}, {3U, "DSHM"}, {4U, "ICC"}, {5U, "UDP2DSHM"}, {6U, "FSHM"}};
    std::string text;
    for (TransportMode m : modes) {
        const auto it = names.find(static_cast<std::uint8_t>(m));
        // A mode without a name in the table is left out of the log text; the set itself is
        // unaffected.
        if (it == names.end()) {
            continue;
        }
        text += it->second;
        if (m != *modes.rbegin()) {
            text += ", ";
        }
    }
    TixLog::Info() << "Get the client qos[transportQos=" << text << "]";
}

// Works out the modes for playback. The mask decides only the shortcut to UDP plus SHM; other
// lists are mapped entry by entry, with replacements chosen by changeMode.
TixQosHandler::ModeSet TixQosHandler::DealWithPlayQos(const std::vector<w::TransportQos>& list,
                                                      std::uint32_t changeMode, bool multicast) {
    const std::uint32_t mask = GetTransportQosNum(list);
    // UDP alone or SHM alone is widened to both unless multicast is set; with multicast it goes
    // through the loop and stays as it is.
    if (mask == (kUdp | kShm) || (mask == kUdp && !multicast) || (mask == kShm && !multicast)) {
        TixLog::Info() << "Transport qos are UDP and SHM.";
        return {TransportMode::UDP, TransportMode::SHM};
    }
    ModeSet modes;
    for (w::TransportQos q : list) {
        // changeMode 1 replaces raw data and ICC with UDP, 2 only ICC, 3 only raw data. For ICC
        // plus DSHM_MBUF that gives UDP with 1, UDP and DSHM with 2, and ICC and UDP with 3. Other
        // values replace nothing.
        if ((changeMode == 1U || changeMode == 3U) && q == w::TransportQos::DSHM_MBUF) {
            modes.insert(TransportQosToMode(w::TransportQos::UDP));
            TixLog::Info() << "Transport qos:"
                           << "UDP"
                           << ".";
        } else if ((changeMode == 1U || changeMode == 2U) && q == w::TransportQos::ICC) {
            modes.insert(TransportQosToMode(w::TransportQos::UDP));
            TixLog::Info() << "Transport qos:"
                           << "UDP"
                           << ".";
        } else {
            modes.insert(TransportQosToMode(q));
            TixLog::Info() << "Transport qos:" << TransportQosToStr(q);
        }
    }
    return modes;
}

}  // namespace tix
