/*
 * Writes the text output of tix commands and parses their arguments against the option and
 * positional lists a caller passes in. ParseCmdLine walks the arguments in order: an option goes
 * to GetOptionVal, which sets it or leaves it pending, the argument after a pending option goes to
 * ParaOptVal, and the rest fills the positional slots. The results land in the caller's lists, and
 * a negative code stops the parse after an error line. Output goes through TixPrintLine or
 * TixPrintBlock, which flush standard output on every call.
 */
#include "tix/shell/tix_command.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace tix {

namespace {

constexpr std::size_t kMaxShortArgLength = 5000;

// Plain ASCII from space to "~". The cast matters where char is signed: a byte such as 0xE4 would
// otherwise compare as a negative number. Bytes from 0x80 up count as not printable, so UTF-8 text
// beyond ASCII is refused by ParseCmdLine.
bool IsPrintable(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7e;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "-5", "-0x1F", "-.5", "-1e3": a number, as long as its first character
// after the "-" names no short option.
bool IsNegativeNumber(const std::string& arg, const TixCommand& command, const std::vector<TixCmdOpt>& opts) {
    if (arg.size() < 2U || arg[0] != '-') {
        return false;
    }
    // Looks no further than the first digit: "-5" needs one after the minus, "-.5" needs one after
    // the point, and "-." is no number.
    const bool number = IsDigit(arg[1]) || (arg[1] == '.' && arg.size() >= 3U && IsDigit(arg[2]));
    // A command that declares a short option such as "5" keeps "-5" as that option.
    return number && command.GetOptInfoByShortName(arg[1], opts) == nullptr;
}

}  // namespace

void TixPrintFilterOptionLines(std::size_t column, std::size_t textWidth) {
    static const char* const kLines[][2] = {{"  --uuid", "specify uuid"},
                                            {"  --domain-id", "specify DDS domain id"},
                                            {"  --ip", "specify IP for filter"}};
    for (const auto& line : kLines) {
        TixPrintLine(TixPadRight(line[0], column) + TixPadRight(line[1], textWidth));
    }
    TixPrintLine("");
}

// The ids come from the caller, so each command can number the filter options in its own enum.
// They must differ from the ids already in head, since a lookup by id stops at the first match.
std::vector<TixCmdOpt> TixWithFilterOptions(std::vector<TixCmdOpt> head, std::int32_t uuid,
                                            std::int32_t domainId, std::int32_t ip) {
    head.push_back({uuid, true, "", "uuid", ""});
    head.push_back({domainId, true, "", "domain-id", ""});
    head.push_back({ip, true, "", "ip", ""});
    return head;
}

bool TixFlagGiven(const std::vector<TixCmdOpt>& opts, std::int32_t id) {
    for (const auto& opt : opts) {
        if (opt.optId == id && opt.value == TixCommand::kFlagGiven) {
            return true;
        }
    }
    return false;
}

void TixPrintLine(const std::string& line) {
    // One write of the line and its end, so that lines of two threads never
    // mix.
    std::string whole;
    whole.reserve(line.size() + 1U);
    whole.append(line).push_back('\n');
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cout.flush();
}

// The caller supplies the line ends. Passing several lines in one block keeps them together in one
// write.
void TixPrintBlock(const std::string& lines) {
    std::cout.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    std::cout.flush();
}

// Sorts by unsigned byte value without comparing whole strings: it strips the prefix all texts
// share, packs the next eight bytes into an integer key, radix sorts on the keys and compares text
// just where keys tie. The views are reordered, not the characters behind them, which must stay
// alive throughout.
void TixSortBytewise(std::vector<std::string_view>& texts) {
    const std::size_t n = texts.size();
    if (n < 2U) {
        return;
    }
    const std::string_view first = texts.front();
    // Shrinks to the prefix common to all texts. For "/cam/a", "/cam/b" and "/car" it goes from 6
    // to 5 and then to 3. It never exceeds the length of a text, which keeps the later
    // substr(shared) calls in range.
    std::size_t shared = first.size();
    for (const auto& text : texts) {
        std::size_t i = 0;
        while (i < shared && i < text.size() && text[i] == first[i]) {
            ++i;
        }
        shared = i;
    }
    struct Keyed {
        std::uint64_t key;  // the eight bytes after the shared part, 0 past the end
        std::string_view text;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(n);
    for (const auto& text : texts) {
        std::uint64_t key = 0;
        for (std::size_t i = shared; i < shared + 8U; ++i) {
            // The first byte ends up highest, so comparing keys as numbers equals comparing the
            // bytes in order. A text that ends early is filled with zeros and so sorts before its
            // longer continuations.
            key = (key << 8U) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
        }
        keyed.push_back({key, text});
    }
    std::vector<Keyed> other(n);
    // Goes from the lowest byte to the highest. Each pass is stable, so the order made by the
    // lower bytes survives among entries that share the current byte.
    for (unsigned shift = 0; shift < 64U; shift += 8U) {
        std::size_t start[256] = {};
        for (const auto& k : keyed) {
            ++start[(k.key >> shift) & 0xFFU];
        }
        if (start[(keyed.front().key >> shift) & 0xFFU] == n) {
            continue;  // one byte for all: the order stays
        }
        std::size_t at = 0;
        // Turns counts into start positions: counts 2, 0, 3 become 0, 2, 2.
        for (auto& s : start) {
            at += s;
            s = at - s;
        }
        for (const auto& k : keyed) {
            // The post-increment hands the next entry with the same byte the following place,
            // which is what keeps the pass stable.
            other[start[(k.key >> shift) & 0xFFU]++] = k;
        }
        keyed.swap(other);
    }
    // Equal keys do not prove equal texts: they may differ after the eighth byte, or one may hold
    // a real zero byte where the other has ended. Each run of equal keys is therefore sorted by
    // the rest of its text.
    for (std::size_t i = 0; i < n;) {
        std::size_t same = i + 1U;
        while (same < n && keyed[same].key == keyed[i].key) {
            ++same;
        }
        if (same - i > 1U) {
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(i),
                      keyed.begin() + static_cast<std::ptrdiff_t>(same),
                      [shared](const Keyed& a, const Keyed& b) {
                          return a.text.substr(shared) < b.text.substr(shared);
                      });
        }
        i = same;
    }
    for (std::size_t i = 0; i < n; ++i) {
        texts[i] = keyed[i].text;
    }
}

// True means the busy message was printed and the caller has nothing more to report. A failed
// result with something delivered does not count as unanswered.
bool TixPrintUnanswered(std::int32_t result, bool delivered) {
    if (result == 0 || delivered) {
        return false;
    }
    TixPrintLine(kBusyMessage);
    return true;
}

void TixPrintNotFound(bool unanswered, const std::string& unknown) {
    TixPrintLine(unanswered ? kBusyMessage : unknown);
}

std::string TixEscapeNonPrintable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (IsPrintable(c)) {
            out += c;
        } else {
            // Room for the backslash, the "x", two digits and the closing null. A newline becomes
            // \x0a. Going through unsigned char keeps a high byte at two digits instead of a
            // sign-extended eight.
            char buf[5];
            std::snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
        }
    }
    return out;
}

void TixPrintLines(std::initializer_list<const char*> lines, std::size_t width) {
    for (const char* line : lines) {
        TixPrintLine(TixPadRight(line, width));
    }
}

void TixPrintItems(const std::string& heading, const char* none, const std::vector<std::string>& texts) {
    TixPrintItems(heading, none, texts, [](const std::string& text) { TixPrintLine("* " + text); });
}

void TixPrintItem(const std::string& heading, const char* none, const std::string& text) {
    // An empty text becomes an empty list, so that it is treated as no item rather than as a blank
    // one.
    TixPrintItems(heading, none, text.empty() ? std::vector<std::string>() : std::vector<std::string>{text});
}

// Text already at or past the width is returned whole, never cut. The test also keeps the unsigned
// subtraction from wrapping.
std::string TixPadRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Prints the option and its first text line side by side where they fit, else the option alone
// with its text below. column must be at least 2, as the subtraction is unsigned, and an entry
// without textBelow needs at least one text line if its option is short enough to share the line.
void TixPrintHelpEntries(const std::vector<TixHelpEntry>& entries, std::size_t column, std::size_t width) {
    const std::string indent(column, ' ');
    for (const auto& entry : entries) {
        const std::string option = std::string("  ") + entry.option;
        std::size_t first = 0;
        // Keeps at least two spaces between option and text: with column 12, an option of 10
        // characters including its indent still shares the line, one of 11 does not.
        if (entry.textBelow || option.size() > column - 2U) {
            TixPrintLine(TixPadRight(option, width));
        } else {
            TixPrintLine(TixPadRight(TixPadRight(option, column) + entry.text[0], width));
            first = 1;
        }
        for (std::size_t i = first; i < entry.text.size(); ++i) {
            TixPrintLine(TixPadRight(indent + entry.text[i], width));
        }
    }
}

std::int32_t TixCommand::ExecuteCommand(const std::vector<String>& args) {
    TixPrintLine("[INFO]: This is the base class of tix command. Input size is:" +
                 std::to_string(args.size()));
    return 0;
}

// Returns 0 on success and a negative code after a failure. The lists may be partly filled when it
// fails. Leading entries of paras must arrive holding an option id as their first value; this
// parse replaces the ids with the user's values, so the lists have to be set up afresh before
// another parse.
std::int32_t TixCommand::ParseCmdLine(const std::vector<String>& args, std::uint64_t start,
                                      std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                                      TixArgs kind) const {
    std::uint64_t slot = 0;
    std::vector<std::uint64_t> ids;
    // Moves slot past the entries reserved for multi-value options, so that positional arguments
    // start at the first entry that came in empty.
    if (GetMultiValueOpt(slot, ids, paras) != 0) {
        return -2;
    }
    if (start >= args.size()) {
        return 0;
    }
    ParaVecList lists{paras, opts, ids};
    std::int32_t pendingId = kNoPending;
    std::int64_t pendingPos = kNoPending;
    const bool values = kind == TixArgs::kValues;
    // After "--" (values only): every argument is a value.
    bool optionsEnded = false;
    for (std::uint64_t i = start; i < args.size(); ++i) {
        const String& arg = args[i];
        for (const char c : arg) {
            if (!IsPrintable(c)) {
                TixPrintLine("[ERROR]: There are illegal characters in '" + TixEscapeNonPrintable(arg) + "'");
                return -2;
            }
        }
        // A pending option has first claim on the argument, before any test for "--" or for a new
        // option.
        if (pendingId != kNoPending) {
            const std::int32_t r = ParaOptVal(args, lists, i, pendingPos, pendingId);
            if (r != 0) {
                // A lone "-" is a positional value, and with kValues so is a negative number. With
                // "--" seen, nothing is read as an option any more.
                return r;
            }
        } else if (values && !optionsEnded && arg == "--" && GetOptInfoByLongName(arg, opts) == nullptr) {
            optionsEnded = true;
        } else if (!optionsEnded && IsOption(arg) != 3 && arg != "-" &&
                   !(values && IsNegativeNumber(arg, *this, opts))) {
            const std::int32_t r = GetOptionVal(arg, opts, pendingId);
            if (r != 0) {
                return r;
            }
            if (pendingId != kNoPending) {
                pendingPos = static_cast<std::int64_t>(i);
            }
        } else {
            if (slot >= paras.size()) {
                // Only a command without a positional slot gets here.
                TixPrintLine("[ERROR]: Unexpected argument '" + arg + "'");
                return -1;
            }
            paras[slot].values.push_back(arg);
            // The last slot takes all remaining arguments. With two free slots, "a b c" puts a in
            // the first and b and c in the second.
            if (slot + 1 < paras.size()) {
                ++slot;
            }
        }
    }
    // Still pending here means that the last argument was the option itself, which is why
    // args.back() names it. A multi-value option that got values has been closed by ParaOptVal.
    if (pendingId != kNoPending) {
        TixPrintLine("[ERROR]: " + args.back() + " option requires an argument");
        return -2;
    }
    return 0;
}

// Collects the ids of the multi-value options from the leading entries of paras and empties those
// entries for the values to come. It stops at the first empty entry, so reserved entries must
// precede the positional ones. The n-th id belongs to the n-th entry, and ParaOptVal relies on
// that pairing.
std::int32_t TixCommand::GetMultiValueOpt(std::uint64_t& count, std::vector<std::uint64_t>& ids,
                                          std::vector<TixCmdPara>& paras) const {
    for (auto& para : paras) {
        if (para.values.empty()) {
            break;
        }
        try {
            std::size_t used = 0;
            // Base 0 accepts decimal, octal and 0x forms. Text that is no number, or one too
            // large, throws and ends the parse with -2.
            const unsigned long long id = std::stoull(para.values.front(), &used, 0);
            ids.push_back(static_cast<std::uint64_t>(id));
        } catch (const std::exception& e) {
            TixPrintLine(std::string("[ERROR]: Para list config error! exception caught: ") + e.what());
            return -2;
        }
        para.values.clear();
        ++count;
    }
    return 0;
}

// Stores one argument for the pending option. A single-value option is closed at once; a
// multi-value one stays pending while the next argument does not start with "-". For "--x a b
// --y", a is stored and x stays pending, then b is stored and x is closed because --y follows.
std::int32_t TixCommand::ParaOptVal(const std::vector<String>& args, ParaVecList& lists, std::uint64_t index,
                                    std::int64_t& pendingPos, std::int32_t& pendingId) const {
    if (pendingPos < 0 || static_cast<std::uint64_t>(pendingPos) >= args.size()) {
        TixPrintLine("[ERROR]: Pre list ID " + std::to_string(pendingPos) + " is error!");
        return -1;
    }
    TixCmdOpt* opt = GetOptInfoByOptID(pendingId, lists.opts);
    if (opt == nullptr) {
        TixPrintLine("[ERROR]: Can not find the option " + std::to_string(pendingId));
        return -2;
    }
    const String& arg = args[index];
    // Anything starting with "-" is refused as a value here, including a negative number, so such
    // a value has to be written as --name=-5.
    if (IsOption(arg) != 3) {
        TixPrintLine("[ERROR]: '" + opt->longName + "' need a value");
        return -2;
    }
    std::uint64_t k = 0;
    for (; k < lists.multiValueIds.size(); ++k) {
        if (static_cast<std::uint32_t>(lists.multiValueIds[k]) == static_cast<std::uint32_t>(pendingId)) {
            break;
        }
    }
    if (k == lists.multiValueIds.size()) {
        opt->value = arg;
        pendingId = kNoPending;
        pendingPos = kNoPending;
        return 0;
    }
    if (k >= lists.paras.size()) {
        TixPrintLine("[ERROR]: Para index " + std::to_string(k) + " is error!");
        return -1;
    }
    lists.paras[k].values.push_back(arg);
    // Looks one argument ahead, so the option is closed before the main loop meets the next option
    // or runs out of arguments.
    if (index + 1 < args.size() && IsOption(args[index + 1]) == 3) {
        return 0;
    }
    pendingId = kNoPending;
    pendingPos = kNoPending;
    // The values are in paras, so the option itself just records that it was given.
    opt->value = kFlagGiven;
    return 0;
}

// Returns 2 for a leading "--", 1 for a single leading "-" and 3 for everything else, the empty
// string included. The double dash must be tested first, as it also starts with a single one.
std::int32_t TixCommand::IsOption(const String& arg) const {
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == '-') {
        return 2;
    }
    if (!arg.empty() && arg[0] == '-') {
        return 1;
    }
    return 3;
}

std::int32_t TixCommand::GetOptionVal(const String& arg, std::vector<TixCmdOpt>& opts,
                                      std::int32_t& pendingId) const {
    // The whole argument is checked before anything is set, so a bad letter in a group such as
    // "-ab" leaves both options unchanged.
    if (IsOptionCompliant(arg, opts) != 0) {
        TixPrintLine("[ERROR]: Invalid option -- '" + arg + "'");
        TixPrintLine("Try '--help' for more information.");
        return -1;
    }
    if (IsOption(arg) == 2) {
        return GetLongNameOptVal(arg, opts, pendingId);
    }
    return GetShortNameOptVal(arg, opts, pendingId);
}

std::int32_t TixCommand::IsOptionCompliant(const String& arg, const std::vector<TixCmdOpt>& opts) const {
    switch (IsOption(arg)) {
        case 2:
            return IsLongNameOptCompliant(arg, opts);
        case 1:
            return IsShortNameOptCompliant(arg, opts);
        default:
            return -1;
    }
}

// A group passes if every letter names a flag. An option that takes a value must stand alone: "-n
// 5" is accepted, while "-n5" has three characters and is refused.
std::int32_t TixCommand::IsShortNameOptCompliant(const String& arg,
                                                 const std::vector<TixCmdOpt>& opts) const {
    for (std::size_t i = 1; i < arg.size(); ++i) {
        if (opts.empty()) {
            return -1;
        }
        const TixCmdOpt* opt = GetOptInfoByShortName(arg[i], opts);
        if (opt == nullptr) {
            return -1;
        }
        // Only flags may be grouped.
        if (arg.size() >= 3 && opt->hasValue) {
            return -1;
        }
    }
    return 0;
}

std::int32_t TixCommand::IsLongNameOptCompliant(const String& arg, const std::vector<TixCmdOpt>& opts) const {
    return GetOptInfoByLongName(arg, opts) != nullptr ? 0 : -1;
}

std::int32_t TixCommand::GetShortNameOptVal(const String& arg, std::vector<TixCmdOpt>& opts,
                                            std::int32_t& pendingId) const {
    if (arg.size() > kMaxShortArgLength) {
        TixPrintLine("[ERROR]: Legnth of arg[" + arg + "] is more than " +
                     std::to_string(kMaxShortArgLength));
        return -1;
    }
    for (std::size_t i = 1; i < arg.size(); ++i) {
        TixCmdOpt* opt = GetOptInfoByShortName(arg[i], opts);
        if (opt == nullptr) {
            return -1;
        }
        if (opt->hasValue) {
            // The value is in the next argument. Thanks to the check before, a value option is the
            // sole letter here, so pendingId cannot be overwritten by a later one.
            pendingId = opt->optId;
        } else {
            opt->value = kFlagGiven;
        }
    }
    return 0;
}

std::int32_t TixCommand::GetLongNameOptVal(const String& arg, std::vector<TixCmdOpt>& opts,
                                           std::int32_t& pendingId) const {
    TixCmdOpt* opt = GetOptInfoByLongName(arg, opts);
    if (opt == nullptr) {
        return -1;
    }
    if (!opt->hasValue) {
        opt->value = kFlagGiven;
        return 0;
    }
    const std::size_t eq = arg.find('=');
    if (eq == String::npos) {
        pendingId = opt->optId;
        return 0;
    }
    if (eq + 1 == arg.size()) {
        TixPrintLine("[ERROR]: Option " + arg + ": invalid value: ''");
        return -1;
    }
    // Splits at the first "=", so the value may hold further ones.
    opt->value = arg.substr(eq + 1);
    return 0;
}

namespace {

// Opts deduces to a const or a plain vector, and the returned pointer follows it, so one body
// serves both overloads. The front() in decltype is never run, so an empty list is fine. The
// pointer is into the caller's vector and is lost if that vector grows.
template <typename Opts>
auto FindById(std::int32_t id, Opts& opts) -> decltype(&opts.front()) {
    for (auto& opt : opts) {
        if (opt.optId == id) {
            return &opt;
        }
    }
    return nullptr;
}

template <typename Opts>
auto FindByShortName(char c, Opts& opts) -> decltype(&opts.front()) {
    for (auto& opt : opts) {
        if (!opt.shortName.empty() && opt.shortName[0] == c) {
            return &opt;
        }
    }
    return nullptr;
}

template <typename Opts>
auto FindByLongName(const std::string& arg, Opts& opts) -> decltype(&opts.front()) {
    // The name part: after the leading "--", up to the first "=".
    std::string name;
    if (arg.size() > 2) {
        // The search starts after the dashes: "--uuid=7" gives the name "uuid". The match is
        // exact, so abbreviated names are not found.
        const std::size_t eq = arg.find('=', 2);
        name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    }
    for (auto& opt : opts) {
        if (opt.longName == name) {
            return &opt;
        }
    }
    return nullptr;
}

}  // namespace

TixCmdOpt* TixCommand::GetOptInfoByOptID(std::int32_t id, std::vector<TixCmdOpt>& opts) const {
    return FindById(id, opts);
}
const TixCmdOpt* TixCommand::GetOptInfoByOptID(std::int32_t id, const std::vector<TixCmdOpt>& opts) const {
    return FindById(id, opts);
}
TixCmdOpt* TixCommand::GetOptInfoByShortName(char c, std::vector<TixCmdOpt>& opts) const {
    return FindByShortName(c, opts);
}
const TixCmdOpt* TixCommand::GetOptInfoByShortName(char c, const std::vector<TixCmdOpt>& opts) const {
    return FindByShortName(c, opts);
}
TixCmdOpt* TixCommand::GetOptInfoByLongName(const String& arg, std::vector<TixCmdOpt>& opts) const {
    return FindByLongName(arg, opts);
}
const TixCmdOpt* TixCommand::GetOptInfoByLongName(const String& arg,
                                                  const std::vector<TixCmdOpt>& opts) const {
    return FindByLongName(arg, opts);
}

}  // namespace tix
