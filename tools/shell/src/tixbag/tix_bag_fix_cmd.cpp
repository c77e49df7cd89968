/*
 * Runs the fix subcommand, which repairs one active file and prints the reports the repair sends
 * back. ExecuteCommand checks the count and parses, ExecuteCmd validates path and name, and
 * FixActiveFile runs TixBagFix with a print callback and a signal scope. A failed repair is
 * recorded in repairFailed_ by that callback, not in ExecuteCmd's return value. The globals hold
 * the running repair for the signal handler and the state of the progress line on the terminal.
 */
#include "tix/shell/tixbag/tix_bag_fix_cmd.h"

#include <atomic>
#include <iostream>
#include <memory>

#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_result_lines.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/tixbag/detail/bag_common.h"

namespace tix {
namespace tixbag {

namespace {

// The repairer a SIGINT or SIGTERM asks to stop, while a repair runs.
std::atomic<TixBagFix*> g_currentFix{nullptr};
// Length of the progress line last printed, kept between runs.
std::size_t g_lastEchoLength = 0;
// A progress (or redrawn) line stands without its line break.
bool g_lineOpen = false;

// Ends a standing progress line, so that the next line begins on its own.
void EndProgressLine() {
    if (g_lineOpen) {
        std::cout << "\n" << std::flush;
        g_lineOpen = false;
        // The cursor is now on a fresh line, so the next progress line has nothing to wipe.
        g_lastEchoLength = 0;
    }
}

// Runs inside a signal handler, so whatever is added here must be async-signal-safe. The null test
// covers a signal that comes when no repair is registered.
void StopCurrentFix() {
    TixBagFix* fix = g_currentFix.load();
    if (fix != nullptr) {
        fix->Stop();
    }
}

using F = FixPrintType;

constexpr std::int64_t Code(F type) {
    return static_cast<std::int64_t>(type);
}

// The lines of a report, with the name it carries.
constexpr ResultLine kFixLines[] = {
    {Code(F::OPEN_ACTIVE_FILE), "[INFO]: Opening: ", 0, ""},
    {Code(F::OPEN_ACTIVE_FILE_FAILED), "[ERROR]: Open file failed: ", 0, ""},
    {Code(F::NO_MESSAGE), "[INFO]: No messages to fix on specified file.  Exiting.", ResultLine::kNoValue,
     ""},
    {Code(F::FIX_DONE), "[INFO]: Fixed to ", 0, ""},
    {Code(F::NO_ENOUGH_SPACE), "[WARNING]: Less than 1GB of space free on disk with ", 0, ""},
    {Code(F::CREATE_OUTPUT_FAILED), "[ERROR]: Open invalid path : ", 0, ""},
    {Code(F::COMPRESSOR_FAILED), "[ERROR]: Something wrong with compression!", ResultLine::kNoValue, ""},
    {Code(F::DECOMPRESSOR_FAILED), "[ERROR]: Something wrong with decompression!", ResultLine::kNoValue, ""},
    {Code(F::CLOSE_FAILED), "[ERROR]: Close file failed: ", 0, ""},
    {Code(F::RENAME_FAILED), "[ERROR]: Rename file failed. Maybe ", 0, " does not exist!"},
};

// Reports written over the progress line, without a line end.
constexpr ResultLine kRedrawnLines[] = {
    {Code(F::COMPRESS_FAILED), "[ERROR]: Something wrong with chunk data compression!", ResultLine::kNoValue,
     ""},
    {Code(F::DECOMPRESS_FAILED), "[ERROR]: Something wrong with chunk data decompression!",
     ResultLine::kNoValue, ""},
};

}  // namespace

TixBagFixCmd::TixBagFixCmd()
    : opts_{{HELP, false, "h", "help", ""}, {PATH, true, "", "path", ""}}, paras_{{1, {}}} {}

std::int32_t TixBagFixCmd::ExecuteCommand(const std::vector<String>& args) {
    // A size of 2 means that nothing follows the subcommand word.
    if (!CheckCount(args, args.size() == 2, "[ERROR]: You must specify an active file.")) {
        return -1;
    }
    // A failed repair has said why through its report; no help after it.
    return TixParseAndRun(
        *this, args, opts_, paras_, repairFailed_, [this] { return ExecuteCmd(); },
        [this] { PrintHelpInfo(); });
}

std::int32_t TixBagFixCmd::ExecuteCmd() {
    FixOptions options;
    // opts_ lists HELP before PATH, so a help request returns before a bad path could be refused.
    for (const auto& opt : opts_) {
        if (opt.optId == PATH) {
            if (!ExtractPath(opt, options)) {
                return -1;
            }
        } else if (opt.optId == HELP && opt.value == kFlagGiven) {
            PrintHelpInfo();
            return 0;
        }
    }
    const std::vector<String>& files = paras_.front().values;
    // Still needed after CheckCount: 'fix --path /data' has enough words but names no file.
    if (files.empty()) {
        TixPrintLine("[ERROR]: You must specify an active file.");
        return -1;
    }
    if (files.size() >= 2) {
        TixPrintLine("[ERROR]: You may only specify one active file.");
        return -1;
    }
    if (CheckBagFileName(files.front()) != 0) {
        return -1;
    }
    options.fileName_ = files.front();
    FixActiveFile(options);
    // Returns 0 even if the repair failed; repairFailed_, handed to TixParseAndRun, carries that
    // outcome.
    return 0;
}

// Returns 0 for an acceptable name and -1 otherwise. An empty name is refused without a line of
// its own.
std::int32_t TixBagFixCmd::CheckBagFileName(const String& name) const {
    if (name.empty()) {
        return -1;
    }
    if (!bagcommon::IsBagName(name)) {
        TixPrintLine("[ERROR]: [" + name + "] is not a valid file name.");
        TixPrintLine("[ERROR]: " + bagcommon::BagNameRefusal(name));
        return -1;
    }
    return 0;
}

bool TixBagFixCmd::ExtractPath(const TixCmdOpt& opt, FixOptions& options) const {
    const String& value = opt.value;
    // No path given is valid and leaves path_ empty. This test also has to precede the look at
    // value[0] and value.back().
    if (value.empty()) {
        options.path_.clear();
        return true;
    }
    if (value[0] != '/') {
        TixPrintLine("[ERROR]: Path name must be start with /");
        return false;
    }
    const std::string refused = bagcommon::PathNameRefusal(value);
    if (!refused.empty()) {
        TixPrintLine("[ERROR]: Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /.");
        TixPrintLine("[ERROR]: " + refused);
        return false;
    }
    // A path that is set ends in a slash: "/data/bags" becomes "/data/bags/", while "/" stays as
    // it is.
    options.path_ = value.back() == '/' ? value : value + "/";
    return true;
}

bool TixBagFixCmd::ParseCmd(FixOptions& options, const TixCmdOpt& opt) const {
    return opt.optId == PATH ? ExtractPath(opt, options) : true;
}

void TixBagFixCmd::FixActiveFile(const FixOptions& options) {
    // Cleared for this run, since only PrintFixInfo sets it and nothing there resets it.
    repairFailed_ = false;
    auto fix = std::make_unique<TixBagFix>(options);
    fix->RegPrintCallback([this](FixPrintType type, const FixEchoInfo& info) { PrintFixInfo(type, info); });
    // The order matters: the pointer is published before the handlers go in, so a signal finds the
    // repair, and it is cleared only after the scope has put the old handlers back. Both happen
    // before the repair object is destroyed.
    g_currentFix.store(fix.get());
    {
        const TixStopSignalScope signals(StopCurrentFix);
        (void)fix->Fix();
    }
    // The repair may end with a progress line still standing; without this the notes below would
    // be glued to it.
    EndProgressLine();
    if (!fix->GetRepairNote().empty()) {
        TixPrintLine("[INFO]: " + fix->GetRepairNote());
    }
    // A refusal of a file says why, on a line of its own.
    if (!fix->GetFailureReason().empty()) {
        TixPrintLine("[ERROR]: " + TixEscapeNonPrintable(fix->GetFailureReason()));
    }
    if (fix->GetSkippedCount() != 0U) {
        TixPrintLine("[WARNING]: " + std::to_string(fix->GetSkippedCount()) +
                     " message(s) left out: their payload cannot be read whole");
    }
    g_currentFix.store(nullptr);
}

void TixBagFixCmd::PrintFixInfo(FixPrintType type, const FixEchoInfo& info) {
    // The range test relies on the order of the enumerators: a type added at or after
    // NO_ENOUGH_SPACE will count as a failed repair.
    const auto code = static_cast<std::uint32_t>(type);
    // Everything but opening, "no messages", progress and the final name means
    // the repair did not complete (low disk space stops it as well).
    if (type == FixPrintType::OPEN_ACTIVE_FILE_FAILED ||
        code >= static_cast<std::uint32_t>(FixPrintType::NO_ENOUGH_SPACE)) {
        repairFailed_ = true;
    }
    // Leaves before EndProgressLine, so that successive progress reports overwrite one another on
    // the same line.
    if (type == FixPrintType::PROGRESS) {
        PrintFixingEcho(info);
        return;
    }
    const ResultLine* redrawn = FindResultLine(kRedrawnLines, code);
    if (redrawn != nullptr) {
        const std::string text = ResultLineText(*redrawn, {});
        std::cout << "\r" << std::string(text.size(), ' ') << std::flush;
        std::cout << "\r" << text << std::flush;
        // Marks the text as standing without a line break; the next ordinary report, or the end of
        // the repair, supplies it.
        g_lineOpen = true;
        return;
    }
    EndProgressLine();
    const ResultLine* row = FindResultLine(kFixLines, code);
    // The index 0 in the rows picks echoText_, the only value passed. A type without a row is
    // printed with its number.
    TixPrintLine(row != nullptr ? ResultLineText(*row, {info.echoText_})
                                : "[ERROR]: Unknown type[" + std::to_string(code) + "]");
}

void TixBagFixCmd::PrintFixingEcho(const FixEchoInfo& info) {
    // Blanks out the previous line first, or a shorter one would leave its tail visible.
    std::cout << "\r" << std::string(g_lastEchoLength, ' ') << std::flush;
    const std::string line = "\r [FIXING]  Duration: " + std::to_string(info.fixedCount_.load()) + " / " +
                             std::to_string(info.totalCount_.load());
    // The length includes the leading carriage return: for "5 / 10" it is 28, with 27 characters
    // visible, so the blanks cover the whole line.
    g_lastEchoLength = line.size();
    g_lineOpen = true;
    std::cout << line << std::flush;
}

void TixBagFixCmd::PrintHelpInfo() {
    TixPrintLine("Usage: tixbag fix [active file]");
    TixPrintLine("");
    TixPrintLines(
        {
            "Options:",
            "  -h, --help  show this help message and exit",
            "  --path      specify the save path of generated bag file",
            "",
        },
        60U);
}

}  // namespace tixbag
}  // namespace tix
