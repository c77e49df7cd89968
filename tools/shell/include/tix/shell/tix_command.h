#ifndef TIX_SHELL_TIX_COMMAND_H
#define TIX_SHELL_TIX_COMMAND_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ara/core/string.h"

namespace tix {

// One option of a command: written by the parser. value: empty = not given,
// "Y" = a flag that was given (or a multi-value option whose list is
// complete), otherwise the value text.
struct TixCmdOpt {
    std::int32_t optId{0};
    bool hasValue{false};
    ara::core::String shortName;
    ara::core::String longName;
    ara::core::String value;
};

// One parameter slot. Multi-value slots come first and are declared with the
// id of their option as text; positional slots follow with empty values.
struct TixCmdPara {
    std::int32_t paraId{0};
    std::vector<ara::core::String> values;
};

// A lone "-" names no option: it is a positional argument like any other
// word (a value typed in, or a name the command's checks then judge), never
// dropped; where an option awaits its value it is refused as an option.
//
// What a command's positional arguments are. kValues: values typed in, such
// as a method's parameters, numbers among them. Then, where no option awaits
// its value, a negative number ("-" and a digit, or "-." and a digit, that
// names no short option) is a value, not an option, and "--" ends the
// options: every argument after it is a value. Option values are read as
// with kNames ("-c -5" still lacks the value of c; "--c=-5" gives it).
enum class TixArgs { kNames, kValues };

// Base of every subcommand of every tool, with the option grammar.
class TixCommand {
  public:
    using String = ara::core::String;

    // The three tables one value assignment works on.
    struct ParaVecList {
        std::vector<TixCmdPara>& paras;
        std::vector<TixCmdOpt>& opts;
        std::vector<std::uint64_t>& multiValueIds;
    };

    static constexpr std::int32_t kNoPending = 2147483647;
    static constexpr const char* kFlagGiven = "Y";

    TixCommand() = default;
    virtual ~TixCommand() = default;
    TixCommand(const TixCommand&) = default;
    TixCommand& operator=(const TixCommand&) = default;

    virtual std::int32_t ExecuteCommand(const std::vector<String>& args);

    std::int32_t ParseCmdLine(const std::vector<String>& args, std::uint64_t start,
                              std::vector<TixCmdOpt>& opts, std::vector<TixCmdPara>& paras,
                              TixArgs kind = TixArgs::kNames) const;
    std::int32_t GetMultiValueOpt(std::uint64_t& count, std::vector<std::uint64_t>& ids,
                                  std::vector<TixCmdPara>& paras) const;
    std::int32_t ParaOptVal(const std::vector<String>& args, ParaVecList& lists, std::uint64_t index,
                            std::int64_t& pendingPos, std::int32_t& pendingId) const;
    std::int32_t IsOption(const String& arg) const;
    std::int32_t GetOptionVal(const String& arg, std::vector<TixCmdOpt>& opts, std::int32_t& pendingId) const;
    std::int32_t IsOptionCompliant(const String& arg, const std::vector<TixCmdOpt>& opts) const;
    std::int32_t IsShortNameOptCompliant(const String& arg, const std::vector<TixCmdOpt>& opts) const;
    std::int32_t IsLongNameOptCompliant(const String& arg, const std::vector<TixCmdOpt>& opts) const;
    std::int32_t GetShortNameOptVal(const String& arg, std::vector<TixCmdOpt>& opts,
                                    std::int32_t& pendingId) const;
    std::int32_t GetLongNameOptVal(const String& arg, std::vector<TixCmdOpt>& opts,
                                   std::int32_t& pendingId) const;

    // Lookups: the first matching record, or nullptr.
    TixCmdOpt* GetOptInfoByOptID(std::int32_t id, std::vector<TixCmdOpt>& opts) const;
    const TixCmdOpt* GetOptInfoByOptID(std::int32_t id, const std::vector<TixCmdOpt>& opts) const;
    TixCmdOpt* GetOptInfoByShortName(char c, std::vector<TixCmdOpt>& opts) const;
    const TixCmdOpt* GetOptInfoByShortName(char c, const std::vector<TixCmdOpt>& opts) const;
    TixCmdOpt* GetOptInfoByLongName(const String& arg, std::vector<TixCmdOpt>& opts) const;
    const TixCmdOpt* GetOptInfoByLongName(const String& arg, const std::vector<TixCmdOpt>& opts) const;
};

// The filter options' help lines (uuid, domain id, ip), their texts from
// column on and padded to textWidth, then a blank line.
void TixPrintFilterOptionLines(std::size_t column, std::size_t textWidth = 0U);
// head, then the filter options' rows (--uuid, --domain-id, --ip, each with
// a value) under the given ids.
std::vector<TixCmdOpt> TixWithFilterOptions(std::vector<TixCmdOpt> head, std::int32_t uuid,
                                            std::int32_t domainId, std::int32_t ip);

// Whether the flag of option id was given on the command line.
bool TixFlagGiven(const std::vector<TixCmdOpt>& opts, std::int32_t id);

// Console output of the front-ends: one line to standard output, flushed.
void TixPrintLine(const std::string& line);
// Many lines at once: the text (every line ended by a line feed) to standard
// output in one piece, flushed; a terminal sees each line as TixPrintLine
// would have printed it.
void TixPrintBlock(const std::string& lines);
// Each line so, padded with blanks to width.
void TixPrintLines(std::initializer_list<const char*> lines, std::size_t width = 0U);
// heading + none when there is no item; else heading, then print of each item.
template <typename Item, typename Print>
void TixPrintItems(const std::string& heading, const char* none, const std::vector<Item>& items,
                   Print print) {
    if (items.empty()) {
        TixPrintLine(heading + none);
        return;
    }
    TixPrintLine(heading);
    for (const auto& item : items) {
        print(item);
    }
}
// The same with the line "* " + each text.
void TixPrintItems(const std::string& heading, const char* none, const std::vector<std::string>& texts);
// The same for one text, none when it is empty.
void TixPrintItem(const std::string& heading, const char* none, const std::string& text);
// What a command prints when it found no daemon, or no daemon answered.
constexpr const char* kBusyMessage = "[ERROR]: System is busy, please try again later.";
// A command that found no daemon: line, then on a line of its own why, when
// that is known (the runtime directory refused, or no daemon in it); a
// daemon that is there but did not answer gets the line alone.
void TixPrintNoDaemon(const std::string& line = kBusyMessage);
// "[ERROR]: Failed to initialize node!", then the runtime's refusal on a
// line of its own.
void TixPrintNodeInitFailed();
// A list query that failed and delivered nothing has no daemon's answer: an
// empty list would claim that nothing is registered. Prints kBusyMessage and
// gives true then; false (nothing printed) otherwise.
bool TixPrintUnanswered(std::int32_t result, bool delivered);
// A look-up of one name that found no record: when a daemon did not answer
// (unanswered) the name may well be registered there, so kBusyMessage;
// otherwise unknown.
void TixPrintNotFound(bool unanswered, const std::string& unknown);
// The text with every byte outside 0x20..0x7E written as \xNN.
std::string TixEscapeNonPrintable(const std::string& text);

// Sorts texts in byte order, as std::sort does, by their eight bytes after
// the beginning they all share (one number, a byte a radix pass), and by the
// rest only where those are the same: for long lists of names that start
// alike.
void TixSortBytewise(std::vector<std::string_view>& texts);
// Blanks appended up to width characters (a longer text is left as it is).
std::string TixPadRight(const std::string& text, std::size_t width);

// One option of a help block: its words and its text lines. The text starts
// on the option's line, unless textBelow or the option reaches the column.
struct TixHelpEntry {
    const char* option;
    std::vector<const char*> text;
    bool textBelow{false};
};
// Each entry as "  " + option with its text from column on, every line
// padded to width.
void TixPrintHelpEntries(const std::vector<TixHelpEntry>& entries, std::size_t column, std::size_t width);

}  // namespace tix

#endif
