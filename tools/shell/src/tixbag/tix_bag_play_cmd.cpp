/*
 * Turns the arguments of the play command into a PlayerOptions and runs one TixPlayer on the bag
 * files they name. ParseCmdLine fills the tables opts_ and paras_; BuildOptions then walks opts_,
 * converts each value, resolves the bag paths and checks ranges and combinations last.
 * ParseAndExec starts the player, a key thread and a stop callback for signals, and stops the key
 * thread once Publish returns. ParseOptions stops after the options are built, for callers that
 * only want the result. What the player reports comes back through a callback and is printed here,
 * with the status line redrawn in place.
 */
#include "tix/shell/tixbag/tix_bag_play_cmd.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixbag {

namespace {

// Tolerance for deciding in VerifyOptions whether a frequency or rate still equals its default.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
const char kUsage[] = "Usage: tixbag play BAGFILE1 [BAGFILE2 BAGFILE3 ...] [OPTIONS]";

// The player of this process; the signal handler reaches it atomically.
std::shared_ptr<TixPlayer> g_player;
using ActivePlayer = TixSignalTarget<TixPlayer, &TixPlayer::Stop>;

// Formats through a stream instead of std::to_string, so that a limit of 0.5 is printed as 0.5 and
// not as 0.500000.
template <typename T>
std::string StreamText(T v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Unsigned value with automatic base; values above UINT32_MAX are refused
// before the range checks see them.
bool ExtractUnsigned(const std::string& value, const std::string& prefix, std::uint64_t& out,
                     bool& complete) {
    // There are two results to check. The return value is false when no usable number was read,
    // while complete is false when text follows the number. "12abc" prints an error but returns
    // true with out = 12 and complete = false, so a caller must refuse on either one.
    complete = false;
    // std::stoull accepts a minus sign and wraps the value round instead of throwing, so a leading
    // minus has to be caught before the conversion.
    if (!value.empty() && value[0] == '-') {
        TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) +
                     " is not a unsigned integer number!");
        return false;
    }
    try {
        std::size_t used = 0;
        // Base 0 takes the base from the prefix: "16" and "0x10" both give 16, and "010" is octal
        // and gives 8. Text without a leading number, or a number too large for the type, throws
        // and is reported in the catch block.
        const unsigned long long n = std::stoull(value, &used, 0);
        if (n > UINT32_MAX) {
            TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) +
                         " is not a legal integer number!");
            return false;
        }
        out = n;
        complete = used == value.size();
    } catch (const std::exception& e) {
        TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) + " is not a legal integer number(" +
                     e.what() + ")!");
        return false;
    }
    if (!complete) {
        TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) + " is not a legal integer number!");
    }
    return true;
}

// Reads a double that must use up the whole text, so "1.5x" is refused. The flag bang only decides
// whether some messages end in an exclamation mark. On a refusal out may already have been
// overwritten, so callers must stop on false.
bool ExtractReal(const std::string& value, const std::string& prefix, double& out, bool bang = true) {
    try {
        std::size_t used = 0;
        out = std::stod(value, &used);
        if (used != value.size()) {
            TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) +
                         " is not a legal double number" + (bang ? "!" : ""));
            return false;
        }
    } catch (const std::exception& e) {
        TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) + " is not a legal double number(" +
                     e.what() + ")!");
        return false;
    }
    // std::stod also accepts the text "nan", which is refused here with a message of its own.
    // "inf" gets through this function and is left to the range checks in VerifyOptions.
    if (std::isnan(out)) {
        TixPrintLine("[ERROR]: " + prefix + TixEscapeNonPrintable(value) + " is not a legal double number" +
                     (bang ? "!" : ""));
        return false;
    }
    return true;
}

// Keeps empty parts, which lets ParseForcePlayOpt notice stray separators. Split at ';', "a;b"
// gives two parts, "a;" gives "a" and an empty part, and an empty text gives no parts at all.
std::vector<std::string> SplitText(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string rest = text;
    while (!rest.empty()) {
        const auto pos = rest.find(sep);
        if (pos == std::string::npos) {
            parts.push_back(rest);
            break;
        }
        parts.push_back(rest.substr(0, pos));
        rest = rest.substr(pos + 1);
        // A separator at the very end leaves nothing for the loop to go on with, so the empty last
        // part has to be added here or "a;" would look the same as "a".
        if (rest.empty()) {
            parts.emplace_back();
        }
    }
    return parts;
}

// Strips white space at both ends; text made of white space alone becomes empty. For "  /a " the
// first kept index is 2 and the last is 3, so two characters are copied.
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) {
        return "";
    }
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// Accepts a range such as [30000,30100] in two stages: the pattern fixes the shape, then the
// numbers are compared. Only the verdict is returned, and ExtractCmdOpt stores the text itself as
// the port option.
bool CheckPortText(const std::string& value) {
    try {
        // The pattern is compiled once, on the first call. It stands inside the try block because
        // the constructor of std::regex can throw as well as the match.
        static const std::regex kRange("(\\[\\d+,\\d+\\])");
        if (value.empty() || value[0] != '[' || !std::regex_match(value, kRange)) {
            TixPrintLine("[ERROR]: Port range format " + TixEscapeNonPrintable(value) + " is irregular!");
            return false;
        }
    } catch (const std::regex_error& e) {
        TixPrintLine(std::string("[ERROR]: Regex_match failed, port range regex is error(") + e.what() +
                     ")!");
        return false;
    }
    // The pattern guarantees one comma between two runs of digits, so the cuts below need no
    // further check. In "[30000,30100]" the comma is at index 6 of 13 characters: left takes 5
    // characters from index 1, right takes 13 - 6 - 2 = 5 from index 7.
    const auto comma = value.find(',');
    const std::string left = value.substr(1, comma - 1);
    const std::string right = value.substr(comma + 1, value.size() - comma - 2);
    const std::string bad = "[ERROR]: Port range " + value +
                            " should be in [0,65534], and the left value should be smaller than the right";
    try {
        std::size_t usedL = 0;
        std::size_t usedR = 0;
        const unsigned long l = std::stoul(left, &usedL, 10);
        const unsigned long r = std::stoul(right, &usedR, 10);
        // The left value must be strictly smaller, so [0,65534] passes while [5,5] and [0,65535]
        // are refused. A run of digits too long for unsigned long makes std::stoul throw and ends
        // in the catch block.
        if (usedL != left.size() || usedR != right.size() || !(l < r && r <= 65534UL)) {
            TixPrintLine(bad + "!");
            return false;
        }
    } catch (const std::exception& e) {
        TixPrintLine(bad + "(" + e.what() + ")!");
        return false;
    }
    return true;
}

}  // namespace

// The order of both tables matters. BuildOptions handles options in the order of opts_, and the
// help entry comes first so that a request for help wins before any other value is checked. paras_
// is indexed by the PARA_ constants, so its rows must stay in the order of their values. The first
// three rows carry the id of their option as text, while the bag row has none.
TixBagPlayCmd::TixBagPlayCmd()
    : opts_{{PLAY_HELP, false, "h", "help", ""},
            {PLAY_QUIET, false, "q", "quiet", ""},
            {PLAY_IMMEDIATE, false, "i", "immediate", ""},
            {PLAY_PAUSE, false, "", "pause", ""},
            {PLAY_QUEUE, true, "", "queue", ""},
            {PLAY_HZ, true, "", "hz", ""},
            {PLAY_DELAY, true, "d", "delay", ""},
            {PLAY_RATE, true, "r", "rate", ""},
            {PLAY_START, true, "s", "start", ""},
            {PLAY_DURATION, true, "u", "duration", ""},
            {PLAY_SKIP_EMPTY, true, "", "skip-empty", ""},
            {PLAY_LOOP, false, "l", "loop", ""},
            {PLAY_PORT, true, "", "port", ""},
            {PLAY_EVENTS, true, "", "events", ""},
            {PLAY_PAUSE_EVENTS, true, "", "pause-events", ""},
            {PLAY_SKIP_EVENTS, true, "", "skip-events", ""},
            {PLAY_SOMEIP_NETWORK, true, "", "someip-network", ""},
            {PLAY_DDS_NETWORK, true, "", "dds-network", ""},
            {PLAY_CHANGE_MODE, true, "", "change-mode", ""},
            {PLAY_FORCE_PLAY_EVENTS, true, "", "force-play-events", ""},
            {PLAY_ADJUST_CLOCK, false, "", "adjust-clock", ""},
            {PLAY_DOMAIN_ID, true, "", "domain-id", ""},
            {PLAY_IP, true, "", "ip", ""},
            {PLAY_ACCESS_CONTROL, false, "", "access-control", ""}},
      paras_{{PARA_EVENTS, {std::to_string(PLAY_EVENTS)}},
             {PARA_PAUSE_EVENTS, {std::to_string(PLAY_PAUSE_EVENTS)}},
             {PARA_SKIP_EVENTS, {std::to_string(PLAY_SKIP_EVENTS)}},
             {PARA_BAGS, {}}} {}

// Returns 0 for a finished run or after help was shown. It returns -2 when there are fewer than
// two arguments or ParseCmdLine fails, and -1 when no argument follows the first two, an option is
// refused or the run fails. Parsing starts at index 2.
std::int32_t TixBagPlayCmd::ExecuteCommand(const std::vector<String>& args) {
    if (args.size() == 2U) {
        TixPrintLine("[ERROR]: You must specify at least one bag file to play back.");
        PrintHelpInfo();
        return -1;
    }
    if (args.size() < 2U) {
        PrintHelpShortInfo();
        return -2;
    }
    if (ParseCmdLine(args, 2, opts_, paras_) != 0) {
        return -2;
    }
    return ParseAndExec() ? 0 : -1;
}

// Takes the same parsing path as ExecuteCommand but starts no node and no player. A result of 0
// does not yet mean usable options: with the help option helpShown is true and options has not
// been filled, so the caller has to test it first.
std::int32_t TixBagPlayCmd::ParseOptions(const std::vector<String>& args, PlayerOptions& options,
                                         bool& helpShown) {
    helpShown = false;
    if (ParseCmdLine(args, 2, opts_, paras_) != 0) {
        return -2;
    }
    return BuildOptions(options, helpShown) ? 0 : -1;
}

// Runs the stages in a fixed order: conflict check and conversion for each option, then the bag
// paths, then VerifyOptions on the complete result. The first failing stage ends the work and may
// leave options partly filled.
bool TixBagPlayCmd::BuildOptions(PlayerOptions& options, bool& helpShown) {
    for (const auto& opt : opts_) {
        if (opt.optId == PLAY_HELP) {
            // Returning here skips ExtractPara, so asking for help works without naming a bag.
            if (opt.value == kFlagGiven) {
                PrintHelpInfo();
                helpShown = true;
                return true;
            }
            continue;
        }
        if (!CheckConflictCmdOpt(opt) || !ExtractCmdOpt(opt, options)) {
            return false;
        }
    }
    return ExtractPara(options) && VerifyOptions(options);
}

bool TixBagPlayCmd::ParseAndExec() {
    PlayerOptions options;
    // ExtractPara only ever sets this flag, so it has to be cleared before the options are built,
    // or a refused bag from an earlier run would fail this one.
    bagRefused_ = false;
    bool helpShown = false;
    if (!BuildOptions(options, helpShown)) {
        return false;
    }
    if (helpShown) {
        return true;
    }
    // The node is started only after the options are accepted and help is ruled out, so showing
    // help or refusing an option needs no node.
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixbag/play") == -1) {
        TixPrintNodeInitFailed();
        return false;
    }
    // The signal target is cleared before the old player is released, so a signal arriving in
    // between cannot reach a destroyed object. The reset also ends the old player before the new
    // one is constructed.
    ActivePlayer::Set(nullptr);
    g_player.reset();
    g_player = std::make_shared<TixPlayer>(options);
    // The callback captures this, so the command object must stay alive for as long as the player
    // may report.
    g_player->RegPrintCallback(
        [this](TixPlayer::PlayerPrintType type, const TixPlayer::PlayerEchoInfo& info) {
            PrintPlayerInfo(type, info);
        });
    bool ok = false;
    {
        // The target is set before the stop callback is registered, so a signal finds the new
        // player from the start. The block ends the scope of signals only after the key thread is
        // joined and the target cleared.
        ActivePlayer::Set(g_player.get());
        const TixStopSignalScope signals(&ActivePlayer::Stop);
        // Must be set before the thread starts, because GetKeyCmdChar leaves its loop as soon as
        // it reads false.
        playing_ = true;
        std::thread keys([this] { GetKeyCmdChar(*g_player); });
        // A bag refused here or by the player is not played: the run fails
        // once the others are.
        ok = g_player->Publish() && !bagRefused_ && g_player->UnopenedBags() == 0U;
        // Has to come before the join: the key loop ends only when it sees this flag, and the join
        // would otherwise wait forever.
        playing_ = false;
        keys.join();
        ActivePlayer::Set(nullptr);
    }
    return ok;
}

// Refuses an option that cannot be combined with one handled earlier, and records each one it
// passes in givenOpts_. With --hz=50 --rate=2, PLAY_HZ comes first in opts_ and is recorded;
// PLAY_RATE then finds it and is refused.
bool TixBagPlayCmd::CheckConflictCmdOpt(const TixCmdOpt& opt) {
    // Each pair is entered from both sides, so the check does not depend on which option opts_
    // lists first. A new conflict needs both entries too. Rate and skip-empty may be used
    // together.
    static const std::map<std::int32_t, std::vector<std::int32_t>> kConflicts = {
        {PLAY_HZ, {PLAY_RATE, PLAY_SKIP_EMPTY}},
        {PLAY_RATE, {PLAY_HZ}},
        {PLAY_SKIP_EMPTY, {PLAY_HZ}},
    };
    // An empty value means that the option was not given, so it can neither conflict nor be
    // recorded.
    if (opt.value.empty() || opt.optId > PLAY_ACCESS_CONTROL) {
        return true;
    }
    const auto entry = kConflicts.find(opt.optId);
    if (entry != kConflicts.end()) {
        for (const auto other : entry->second) {
            if (givenOpts_.count(other) != 0U) {
                const TixCmdOpt* o = GetOptInfoByOptID(other, opts_);
                TixPrintLine("[ERROR]: Option '--" + opt.longName + "' is conflicted with option '--" +
                             (o != nullptr ? o->longName : String()) + "'");
                givenOpts_.insert(opt.optId);
                return false;
            }
        }
    }
    givenOpts_.insert(opt.optId);
    return true;
}

// Moves one table entry into the options. It is called for options that were not given as well, so
// an empty value has to leave the default in place. Limits are mostly left to VerifyOptions, which
// sees the complete set.
bool TixBagPlayCmd::ExtractCmdOpt(const TixCmdOpt& opt, PlayerOptions& o) {
    const std::string& v = opt.value;
    const bool flag = v == kFlagGiven;
    // The switches: given once, they stay on.
    static constexpr std::pair<std::int32_t, bool PlayerOptions::*> kSwitches[] = {
        {PLAY_QUIET, &PlayerOptions::quiet},
        {PLAY_IMMEDIATE, &PlayerOptions::immediate},
        {PLAY_PAUSE, &PlayerOptions::pause},
        {PLAY_LOOP, &PlayerOptions::loop},
        {PLAY_ADJUST_CLOCK, &PlayerOptions::adjustClock},
        {PLAY_ACCESS_CONTROL, &PlayerOptions::accessControl},
    };
    // A switch returns here whether it was given or not. A new switch needs a row in kSwitches
    // besides its entry in opts_, or it would fall through to the code below and have no effect.
    for (const auto& [id, member] : kSwitches) {
        if (opt.optId == id) {
            o.*member = o.*member || flag;
            return true;
        }
    }
    switch (opt.optId) {
        case PLAY_EVENTS:
            return ExtractEvents(opt, PARA_EVENTS, o.events);
        case PLAY_PAUSE_EVENTS:
            return ExtractEvents(opt, PARA_PAUSE_EVENTS, o.pauseEvents);
        case PLAY_SKIP_EVENTS:
            return ExtractEvents(opt, PARA_SKIP_EVENTS, o.skipEvents);
        case PLAY_IP:
            return v.empty() || TixShellCommon::ExtractNetworkIP(v, o.ip);
        default:
            break;
    }
    // The two network options are handled before the test for an empty value, so their helpers are
    // called with an empty text too and their result decides.
    if (opt.optId == PLAY_SOMEIP_NETWORK) {
        return ::tix::ExtractSomeipNet(v, o.someipNet);
    }
    if (opt.optId == PLAY_DDS_NETWORK) {
        return ::tix::ExtractDdsNet(v, o.ddsNet);
    }
    // Nothing usable was given, so the default in the options stays. The conversions below can
    // count on a non-empty text.
    if (v.empty() || flag) {
        return true;
    }
    std::uint64_t n = 0;
    bool complete = false;
    switch (opt.optId) {
        case PLAY_QUEUE:
            if (!ExtractUnsigned(v, "Queue size ", n, complete)) {
                return false;
            }
            o.queueSize = static_cast<std::uint32_t>(n);
            if (!complete) {
                return false;
            }
            // A size of 0 is replaced by 1000 here, before VerifyOptions compares the queue size
            // with its limits.
            if (n == 0U) {
                o.queueSize = 1000U;
            }
            return true;
        case PLAY_CHANGE_MODE:
            if (!ExtractUnsigned(v, "The mode ", n, complete)) {
                return false;
            }
            o.changeMode = static_cast<std::uint32_t>(n);
            return complete;
        case PLAY_DOMAIN_ID:
            if (!ExtractUnsigned(v, "The domain id ", n, complete)) {
                return false;
            }
            // Compared before the cast to 16 bits: 65537 would otherwise be cut down to 1 and pass
            // as a legal id.
            if (n > o.domainIdMax) {
                TixPrintLine("[ERROR]: Domain id must be an integer [0 63].");
                return false;
            }
            o.domainId = static_cast<std::uint16_t>(n);
            return complete;
        case PLAY_HZ:
            return ExtractReal(v, "Hz size ", o.frequency);
        case PLAY_DELAY:
            return ExtractReal(v, "Delay size ", o.delayTime);
        case PLAY_RATE:
            return ExtractReal(v, "Rate size ", o.rate);
        case PLAY_START:
            return ExtractReal(v, "Start size ", o.startTime);
        case PLAY_DURATION:
            return ExtractReal(v, "Duration size ", o.duration);
        case PLAY_SKIP_EMPTY:
            return ExtractReal(v, "Skip-empty size ", o.skipEmpty, false);
        case PLAY_PORT:
            if (!CheckPortText(v)) {
                return false;
            }
            o.port = v;
            return true;
        case PLAY_FORCE_PLAY_EVENTS:
            if (!ParseForcePlayOpt(v, o.forcePlayEvents)) {
                TixPrintLine("[ERROR]: Force play event parameter " + TixEscapeNonPrintable(v) +
                             " is irregular!");
                return false;
            }
            return true;
        default:
            return true;
    }
}

// Adds the names of one event option to a list. A name that is not valid is printed and left out,
// and the result is true all the same, so one bad name does not stop the command.
bool TixBagPlayCmd::ExtractEvents(const TixCmdOpt& opt, std::size_t slot,
                                  std::vector<std::string>& list) const {
    if (opt.value.empty() || slot >= paras_.size()) {
        return true;
    }
    const auto add = [&list](const std::string& name) {
        if (!CheckEventName(name)) {
            TixPrintLine("[ERROR]: [" + TixEscapeNonPrintable(name) + "] is not a valid event name.");
            return;
        }
        // A repeated name is dropped and the order of first mention is kept.
        if (std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    };
    // There are two ways in: any text other than the marker is itself the single name, while the
    // marker means that the names were collected in the matching row of paras_.
    if (opt.value != kFlagGiven) {
        add(opt.value);
        return true;
    }
    for (const auto& name : paras_[slot].values) {
        add(name);
    }
    return true;
}

bool TixBagPlayCmd::CheckEventName(const std::string& name) {
    if (name.empty() || name[0] != '/') {
        return false;
    }
    static const std::regex kName("[_*\\[\\]/\\w]+");
    return std::regex_match(name, kName);
}

bool TixBagPlayCmd::CheckFileName(const std::string& name) {
    return bagcommon::IsBagName(name);
}

bool TixBagPlayCmd::ParseForcePlayOpt(const std::string& text, std::map<std::string, std::string>& table) {
    static const std::regex kAddress("(\\d{1,3}(\\.\\d{1,3}){3})");
    for (const auto& rawItem : SplitText(text, ';')) {
        const auto parts = SplitText(Trim(rawItem), ',');
        // No parts means an empty item, as left by a ';' at the end or by two in a row; more than
        // two means an extra comma. Both refuse the whole text.
        if (parts.empty() || parts.size() > 2U) {
            return false;
        }
        const std::string name = Trim(parts[0]);
        if (name.empty() || !CheckEventName(name)) {
            return false;
        }
        std::string address;
        if (parts.size() == 2U) {
            address = Trim(parts[1]);
            // A comma promises an address, so "/a," is refused, while "/a" without a comma is
            // fine. When a name is repeated, emplace below keeps the first address.
            if (address.empty() || !std::regex_match(address, kAddress)) {
                return false;
            }
        }
        (void)table.emplace(name, address);
    }
    return true;
}

// Fails only when no bag was named. A bag that cannot be used is reported and noted in
// bagRefused_, and the others still go ahead; ParseAndExec turns that note into a failed result
// after playing.
bool TixBagPlayCmd::ExtractPara(PlayerOptions& options) {
    if (paras_.size() <= PARA_BAGS || paras_[PARA_BAGS].values.empty()) {
        TixPrintLine("[ERROR]: You must specify at least 1 bag file to play back!");
        PrintHelpShortInfo();
        return false;
    }
    for (const auto& name : paras_[PARA_BAGS].values) {
        if (!ExtendAbsolutePath(options, name)) {
            bagRefused_ = true;
        }
    }
    return true;
}

// Adds the resolved path of one bag to the options. Since realpath follows links and removes
// relative parts, the same file named in two ways is played once, and the file name check applies
// to the target of a link, not to the link.
bool TixBagPlayCmd::ExtendAbsolutePath(PlayerOptions& options, const std::string& name) const {
    errno = 0;
    // With a caller's buffer, realpath needs room for PATH_MAX bytes.
    char resolved[PATH_MAX] = {};
    if (::realpath(name.c_str(), resolved) == nullptr) {
        // errno is copied at once, because building and printing the message may change it.
        const int e = errno;
        TixPrintLine("[ERROR]: Parse [" + TixEscapeNonPrintable(name) + "] failed, errno " +
                     std::to_string(e) + ": " + std::strerror(e));
        return false;
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0) {
        const int e = errno;
        TixPrintLine("[ERROR]: Get file [" + TixEscapeNonPrintable(name) + "] stat failed, errno " +
                     std::to_string(e) + ": " + std::strerror(e));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        TixPrintLine("[ERROR]: [" + TixEscapeNonPrintable(name) + "] is not a regular file.");
        return false;
    }
    const std::string path = resolved;
    if (!CheckFileName(path)) {
        TixPrintLine("[ERROR]: [" + TixEscapeNonPrintable(name) + "] is not a valid file name.");
        TixPrintLine("[ERROR]: " + bagcommon::BagNameRefusal(path));
        return false;
    }
    if (std::find(options.bags.begin(), options.bags.end(), path) == options.bags.end()) {
        options.bags.push_back(path);
    }
    return true;
}

// Checks the finished options, whichever way their values came in, and stops at the first
// violation with a message. Limits and defaults come from the options object itself, so the
// printed ranges follow them.
bool TixBagPlayCmd::VerifyOptions(const PlayerOptions& o) const {
    // Prints the limits and returns false in every case, so that a check can report and refuse in
    // one return statement. The text passed in has to end with the opening bracket.
    const auto range = [](const std::string& text, auto lo, auto hi) {
        TixPrintLine(text + StreamText(lo) + "," + StreamText(hi) + "]");
        return false;
    };
    const auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    if (!(o.queueSize >= o.queueSizeMin && o.queueSize <= o.queueSizeMax)) {
        return range("[ERROR]: --queue=SIZE must be within the range [", o.queueSizeMin, o.queueSizeMax);
    }
    if (!within(o.frequency, o.frequencyMin, o.frequencyMax)) {
        return range("[ERROR]: --hz=HZ must be within the range [", o.frequencyMin, o.frequencyMax);
    }
    if (!within(o.rate, o.rateMin, o.rateMax)) {
        return range("[ERROR]: -r FACTOR, --rate=FACTOR must be within the range [", o.rateMin, o.rateMax);
    }
    // Goes by the values and not by which options were given: a frequency or rate equal to its
    // default counts as unset. Only when both differ from their defaults is the pair refused.
    if (std::fabs(o.frequency - o.frequencyDefault) > kEpsilon &&
        std::fabs(o.rate - o.rateDefault) > kEpsilon) {
        TixPrintLine("[ERROR]: Frequency and factors cannot exist simultaneously!");
        return false;
    }
    if (!within(o.delayTime, o.delayTimeMin, o.delayTimeMax)) {
        return range("[ERROR]: -d SEC, --delay=SEC must be within the range [", o.delayTimeMin,
                     o.delayTimeMax);
    }
    if (!within(o.startTime, o.startTimeMin, o.startTimeMax)) {
        return range("[ERROR]: -s SEC, --start=SEC must be within the range [", o.startTimeMin,
                     o.startTimeMax);
    }
    if (!within(o.duration, o.durationMin, o.durationMax)) {
        return range("[ERROR]: -u SEC, --duration=SEC must be within the range [", o.durationMin,
                     o.durationMax);
    }
    if (!within(o.skipEmpty, o.skipEmptyMin, o.skipEmptyMax)) {
        return range("[ERROR]: --skip-empty=SEC must be within the range [", o.skipEmptyMin, o.skipEmptyMax);
    }
    if (!(o.changeMode >= o.changeModeMin && o.changeMode <= o.changeModeMax)) {
        return range("[ERROR]: --change-mode=MODE must be within the range [", o.changeModeMin,
                     o.changeModeMax);
    }
    // domainIdAny is accepted as a special value even when it lies above the maximum.
    if (o.domainId > o.domainIdMax && o.domainId != o.domainIdAny) {
        TixPrintLine("[ERROR]: --domain-id=ID must be within the range [0," + StreamText(o.domainIdMax) +
                     "]");
        return false;
    }
    // A list of events to play and a list of events to skip exclude each other, and the next check
    // does the same for forced events.
    if (!o.events.empty() && !o.skipEvents.empty()) {
        TixPrintLine("[ERROR]: Events and skip events cannot exist simultaneously!");
        return false;
    }
    if (!o.forcePlayEvents.empty() && !o.skipEvents.empty()) {
        TixPrintLine("[ERROR]: Force play events and skip events cannot exist simultaneously!");
        return false;
    }
    return true;
}

// ---- keys ----

void TixBagPlayCmd::KeyCmdProcess(TixPlayer& player, char key) const {
    // Runs on the key thread while Publish is busy on the thread that started it, so Pause, Step
    // and Trace are called at the same time as playback. Other keys are ignored.
    if (key == ' ') {
        player.Pause();
    } else if (key == 's' || key == 'S') {
        player.Step();
    } else if (key == 't' || key == 'T') {
        player.Trace();
    }
}

void TixBagPlayCmd::GetKeyCmdChar(TixPlayer& player) const {
    struct termios saved {};
    // Fails when standard input is not a terminal, for example a pipe. Only the key thread ends
    // then; playback goes on without keys.
    if (::tcgetattr(0, &saved) != 0) {
        TixPrintLine("[ERROR]: Tcgetattr failed!");
        return;
    }
    // Works on a copy, so saved keeps the settings to restore at the end. Without ICANON a key
    // arrives without Enter, and without ECHO it does not spoil the status line. ISIG is left as
    // it was, so the keys that raise signals keep working as before.
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both values at 0, read returns at once when no key is waiting. A blocking read would
    // keep the loop from seeing playing_ turn false and hold up the join in ParseAndExec.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(0, TCSANOW, &raw) != 0) {
        TixPrintLine("[ERROR]: Tcsetattr failed!");
        return;
    }
    while (playing_.load()) {
        char c = 0;
        if (::read(0, &c, 1) == 1) {
            KeyCmdProcess(player, c);
        }
        // Limits the loop to about ten rounds a second with one key each; further keys wait in the
        // terminal's input. It also means that the join may take about 100 ms after playback ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Every path that changed the terminal and left the loop comes through here; without it the
    // user's shell would be left without echo and line editing.
    if (::tcsetattr(0, TCSANOW, &saved) != 0) {
        TixPrintLine("[ERROR]: Tcsetattr failed!");
    }
}

// ---- printing ----

void TixBagPlayCmd::PrintPlayerInfo(TixPlayer::PlayerPrintType type,
                                    const TixPlayer::PlayerEchoInfo& info) const {
    using T = TixPlayer::PlayerPrintType;
    // Handles part of the report types and passes the others to PrintPlayerInfoAppend, which
    // prints an error for a type that neither switch knows. A new type therefore needs a case in
    // one of the two.
    switch (type) {
        case T::OPEN_BAG:
            TixPrintLine("[INFO]: Opening: " + info.bagName);
            return;
        case T::OPEN_BAG_FAILED:
            TixPrintLine("[ERROR]: Open file failed: " + info.bagName);
            if (!info.reason.empty()) {
                TixPrintLine("[ERROR]: " + TixEscapeNonPrintable(info.reason));
            }
            return;
        case T::NO_MESSAGES:
            TixPrintLine("[INFO]: No messages to play on specified events.  Exiting.");
            return;
        case T::ADVERTISE_WAIT:
            TixPrintLine("");
            TixPrintLine("Waiting " + StreamText(info.advertiseDelay) + " seconds after advertising topics.");
            return;
        case T::ADVERTISE_DONE:
            TixPrintLine(" done.");
            TixPrintLine("");
            return;
        case T::KEY_HINT:
            TixPrintLine(
                "Hit space to toggle paused, \xE2\x80\x98s\xE2\x80\x99 to step or \xE2\x80\x98t\xE2\x80\x99 "
                "to trace.");
            return;
        case T::PLAY_STATUS:
        case T::DECOMPRESS_DISCARD:
            PrintPlayingEcho(type, info);
            return;
        case T::PLAY_DONE:
            TixPrintLine("");
            TixPrintLine("Done.");
            return;
        case T::PORTS_NOT_ENOUGH:
            TixPrintLine("[ERROR]: There are not " + info.portInfo + " available port(s) input.");
            return;
        case T::PORTS_IN_USE:
            TixPrintLine("[ERROR]: " + info.portInfo + " ports has been used. Need " + info.portInfo +
                         " available port(s) but no input port range: --port [num1,num2]");
            return;
        case T::SOMEIP_PUB_FAILED:
            TixPrintLine("[WARNING]: SOME/IP event pub created failed! Maybe SOME/IP network is wrong!");
            return;
        case T::DDS_PUB_FAILED:
            TixPrintLine(
                "[WARNING]: DDS event pub created failed! Maybe DDS network IP is wrong or DP Adapter "
                "initialization failed!");
            return;
        case T::DECOMPRESS_FAILED:
            TixPrintLine("[ERROR]: Something wrong with decompression!");
            return;
        default:
            PrintPlayerInfoAppend(type, info);
            return;
    }
}

void TixBagPlayCmd::PrintPlayerInfoAppend(TixPlayer::PlayerPrintType type,
                                          const TixPlayer::PlayerEchoInfo& info) const {
    using T = TixPlayer::PlayerPrintType;
    switch (type) {
        case T::E2E_EVENTS:
            if (info.e2eEvents.empty()) {
                TixPrintLine("[INFO]: Events using E2E protection: None");
            } else {
                TixPrintLine("[INFO]: Events using E2E protection:");
                for (const auto& e : info.e2eEvents) {
                    TixPrintLine(e);
                }
            }
            return;
        case T::OPTIONS_ERROR:
            TixPrintLine("[ERROR]: The input parameter is wrong!");
            return;
        case T::EXISTING_EVENTS:
            if (!info.existingEvents.empty()) {
                TixPrintLine("[WARNING]: Existing events:");
                std::string names;
                for (const auto& e : info.existingEvents) {
                    TixPrintLine(e);
                    // Joins the names in the form that ParseForcePlayOpt reads back: "/a" and "/b"
                    // become "/a;/b". The quotes in the printed hint keep a shell from taking ';'
                    // as the end of the command.
                    names += (names.empty() ? "" : ";") + e;
                }
                // The way out: the option, ready for these events.
                TixPrintLine("Play them beside their live publishers with --force-play-events='" +
                             TixEscapeNonPrintable(names) +
                             "' (items NAME[,ADDRESS] separated by ';', ADDRESS an IPv4 address).");
            }
            return;
        case T::NO_WARDEND:
            TixPrintLine("[INFO]: No wardend, so no information can be obtained!");
            return;
        case T::ADJUST_CLOCK_OK:
            TixPrintLine("[INFO]: Adjust the clock time successfully!");
            return;
        case T::ADJUST_CLOCK_FAILED:
            TixPrintLine("[WARNING]: Adjust the clock time failed! Maybe permission denied!");
            return;
        default:
            TixPrintLine("[ERROR]: Unknown type[" + std::to_string(static_cast<unsigned>(type)) + "]");
            return;
    }
}

void TixBagPlayCmd::PrintPlayingEcho(TixPlayer::PlayerPrintType type,
                                     const TixPlayer::PlayerEchoInfo& info) const {
    // The lock keeps blanking, writing and the update of statusLength_ together, so reports from
    // different threads cannot mix within a line.
    std::lock_guard<std::mutex> lock(echoMutex_);
    // Blanks the previous text first, since a shorter line would leave the end of a longer one on
    // the screen. Returning to the line start without a newline keeps the status on one row.
    std::cout << '\r' << std::string(statusLength_, ' ') << std::flush;
    std::string text;
    if (type == TixPlayer::PlayerPrintType::DECOMPRESS_DISCARD) {
        text = "\r[WARNING]: Something wrong with decompression and discard some msgs!\n";
    } else {
        // The extra space in the paused tracing text gives it the same width as the running one,
        // so the numbers after it do not shift when tracing is paused.
        const char* state = info.isRunning ? (info.isTracing ? " [RUNNING in tracing]" : " [RUNNING]")
                                           : (info.isTracing ? " [PAUSED  in tracing]" : " [PAUSED]");
        // snprintf cuts the text at the size of the buffer and still terminates it, so very large
        // times cannot write past the end.
        char numbers[256] = {};
        (void)std::snprintf(numbers, sizeof numbers, "  Bag Time: %.9f Duration: %.9f / %.9f",
                            info.bagTime.load(), info.playedTime.load(), info.totalTime.load());
        text = std::string("\r") + state + numbers;
    }
    // Remembers how much the next call has to blank. The count includes the leading carriage
    // return, so it is one more than the visible text.
    statusLength_ = text.size();
    std::cout << text << std::flush;
}

void TixBagPlayCmd::PrintHelpShortInfo() const {
    TixPrintLine("");
    TixPrintLine(TixPadRight(kUsage, 64));
    TixPrintLine(TixPadRight("For help: 'tixbag play -h' OR 'tixbag play --help'", 64));
    TixPrintLine("");
}

// The entries are separate from the table in the constructor, so an option added to opts_ shows up
// in the help only after it is entered here as well.
void TixBagPlayCmd::PrintHelpInfo() {
    static const std::vector<TixHelpEntry> kEntries = {
        {"-h, --help", {"show this help message and exit"}, false},
        {"-q, --quiet", {"suppress console output"}, false},
        {"-i, --immediate", {"play back all messages without waiting"}, false},
        {"--pause", {"start in paused mode"}, false},
        {"--queue=SIZE", {"use an outgoing queue of size SIZE"}, false},
        {"--hz=HZ", {"use a frequency of HZ when publishing clock time"}, false},
        {"-d SEC, --delay=SEC",
         {"sleep SEC seconds after every advertise call (to allow", "subscribers to connect)"},
         false},
        {"-r FACTOR, --rate=FACTOR", {"multiply the publish rate by FACTOR"}, true},
        {"-s SEC, --start=SEC", {"start SEC seconds into the bag files"}, false},
        {"-u SEC, --duration=SEC", {"play only SEC seconds from the bag files"}, true},
        {"--skip-empty=SEC",
         {"skip regions in the bag with no messages for more than", "SEC seconds"},
         false},
        {"-l, --loop", {"loop playback"}, false},
        {"--port", {"set the selectable range of SOME/IP ports"}, false},
        {"--events", {"events to play back"}, false},
        {"--pause-events", {"events to pause on during playback for tracing"}, false},
        {"--skip-events", {"events to skip on during playback"}, false},
        {"--someip-network", {"specify SOME/IP network name"}, false},
        {"--dds-network", {"specify DDS network IP"}, false},
        {"--force-play-events", {"events to play back on during publisher is online"}, false},
        {"--change-mode", {"change the communication protocol"}, false},
        {"--adjust-clock", {"adjust the clock time while playing the first message"}, false},
        {"--domain-id", {"specify DDS domain id"}, false},
        {"--ip", {"specify IP for filter"}, false},
        {"--access-control", {"event enable access control"}, false},
    };
    constexpr std::size_t kWidth = 78;
    constexpr std::size_t kTextColumn = 24;
    TixPrintLine(TixPadRight(kUsage, kWidth));
    TixPrintLine(TixPadRight("", kWidth));
    TixPrintLine("Play back the contents of one or more bag files in a time-synchronized fashion.");
    TixPrintLine(TixPadRight("", kWidth));
    TixPrintLine(TixPadRight("Options:", kWidth));
    TixPrintHelpEntries(kEntries, kTextColumn, kWidth);
}

}  // namespace tixbag
}  // namespace tix
