/*
 * Turns the words of a record command into RecorderOptions, runs one TixRecorder with them and
 * prints what it reports. ExecuteCommand parses into opts_ and paras_, BuildOptions checks them
 * through the extractor table, and StartRecord runs the recorder until it ends or a signal stops
 * it. Reports come back through the static PrintRecordInfo, so the recorder, its printer and the
 * last report live in globals. A result of -1 adds the help text unless the recording itself
 * failed; -2 leaves it at the lines already printed. ParseOptions yields the same checked options
 * without recording.
 */
#include "tix/shell/tixbag/tix_bag_record_cmd.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_result_lines.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include "tix/base/standard_output.h"
#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_line_printer.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/shell/tix_signal_scope.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tixbag {

namespace {

constexpr std::size_t kMaxNumberLength = 100;
constexpr std::size_t kMaxEventNameLength = 5000;
constexpr std::uint64_t kMiB = 1048576ULL;
const String kUsage = "Usage: tixbag record EVENT1 [EVENT2 EVENT3 ...]";

// The recording of this process, replaced by each run; the handler reaches
// it through the atomic pointer.
std::unique_ptr<TixRecorder> g_recorder;
using ActiveRecorder = TixSignalTarget<TixRecorder, &TixRecorder::Stop>;
// The reports of the recording of this process go out through it, so that
// an output that takes nothing never holds up the recorder's threads; a
// finished one drops what still comes. Replaced by each run.
std::shared_ptr<TixLinePrinter> g_reportPrinter;
// The last report line of the run and whether it was dropped: the last line
// of a recording is printed whatever came before it.
std::mutex g_lastReportMutex;
// Both fields are guarded by g_lastReportMutex and written together in PrintRecordInfo, so the
// flag belongs to the line stored beside it.
std::string g_lastReport;
bool g_lastReportDropped = false;

// Lines of a recording going on that may be dropped when the output falls
// behind; errors, warnings and the last line never are.
bool IsProgress(RecorderType code) {
    // A code added to RecorderType counts as not droppable until it is listed here. Only lines
    // whose loss does no harm belong in the list, because StartRecord mentions dropped lines as a
    // mere count.
    return code == RecorderType::SUBSCRIBING || code == RecorderType::RECORDING_TO ||
           code == RecorderType::CLOSING_TO || code == RecorderType::REMOVED_EMPTY ||
           code == RecorderType::WAITING_FOR_DAEMON;
}

// True for an empty text too, which is what lets ReadBelow read it as 0. A sign, a blank or a
// decimal point makes it false.
bool IsDigits(const String& value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a decimal number of digits only (an empty text is 0). 0 when it
// is below limit (stored in out), 1 when it is not a number, 2 when it is
// out of range.
int ReadBelow(const String& value, std::uint64_t limit, std::uint64_t& out) {
    // The whole text is checked before any digit is summed, so "70000x" is reported as not a
    // number (1) and not as out of range (2).
    if (!IsDigits(value)) {
        return 1;
    }
    std::uint64_t n = 0;
    for (const char c : value) {
        n = n * 10U + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps n below limit before the next multiplication, so with the
        // small limits used here a long run of digits can't wrap around. With limit 65536, "70000"
        // passes through 7, 70, 700 and 7000, then gives 2 at 70000; leading zeros do no harm.
        if (n >= limit) {
            return 2;
        }
    }
    // Written on success only: after a result of 1 or 2 the caller's variable still holds what it
    // held before.
    out = n;
    return 0;
}

// The unsigned options: at most 100 characters, digits only, below limit.
std::int32_t ExtractUnsigned(const String& value, std::uint64_t limit, const String& label,
                             const String& range, std::uint64_t& out) {
    // Length comes first, so an overlong text gets the length message even when it isn't a number.
    // The result is -2 for each refusal, which ExecuteCommand passes on without adding the help
    // text.
    if (value.size() > kMaxNumberLength) {
        TixPrintLine("[ERROR]: Length of " + value + " is more than " + std::to_string(kMaxNumberLength));
        TixPrintLine("[ERROR]: " + label + " must be an unsigned int.");
        return -2;
    }
    const int r = ReadBelow(value, limit, out);
    if (r == 1) {
        TixPrintLine("[ERROR]: " + label + " must be an unsigned int.");
        return -2;
    }
    if (r == 2) {
        TixPrintLine("[ERROR]: " + label + " must in the range of " + range + ".");
        return -2;
    }
    return 0;
}

// A count option of 0-65535.
std::int32_t ExtractCount(const String& value, const String& label, std::uint32_t& out) {
    std::uint64_t n = 0;
    // The limit is exclusive: 65536 admits 65535 as the largest value, in step with the range
    // named in the message. It also makes the narrowing to 32 bits below lossless.
    const std::int32_t r = ExtractUnsigned(value, 65536U, label, "0-65535", n);
    if (r == 0) {
        out = static_cast<std::uint32_t>(n);
    }
    return r;
}

// Reads seconds, with an optional lower-case suffix s, m or h that multiplies by 1, 60 or 3600.
// The range applies to the seconds that result, not to the number typed: "18h" is 64800 and
// passes, "19h" is 68400 and is refused.
std::int32_t ExtractDuration(const String& value, RecorderOptions& o) {
    String digits = value;
    std::uint64_t factor = 1U;
    if (!digits.empty()) {
        const char last = digits.back();
        if (last == 's' || last == 'm' || last == 'h') {
            factor = last == 's' ? 1U : (last == 'm' ? 60U : 3600U);
            digits.pop_back();
        }
    }
    std::uint64_t n = 0;
    const int r = ReadBelow(digits, 65536U, n);
    if (r == 1) {
        TixPrintLine("[ERROR]: Duration must be an unsigned int.");
        return -2;
    }
    // When ReadBelow gives 2, n is still 0 and the product says nothing, hence the separate test
    // of r. Otherwise n is at most 65535, so even times 3600 the product stays far inside 64 bits.
    if (r == 2 || n * factor >= 65536U) {
        TixPrintLine("[ERROR]: Duration must in the range of 0-65535s.");
        return -2;
    }
    o.maxDuration = static_cast<std::uint32_t>(n * factor);
    return 0;
}

// A part of the bag's file name; error: the line that refuses it.
std::int32_t ExtractOutputName(const String& value, const char* error, String& out) {
    // A refusal here returns -1 where the number options return -2, so ExecuteCommand prints the
    // help text after a bad prefix or name.
    if (!TixCommon::CheckOutputName(value)) {
        TixPrintLine(error);
        return -1;
    }
    out = value;
    return 0;
}

std::int32_t ExtractPrefix(const String& value, RecorderOptions& o) {
    return ExtractOutputName(value, "[ERROR]: Prefix must be a string of a-z, 0-9, A-Z, -, _, @, #,.",
                             o.prefix);
}

std::int32_t ExtractName(const String& value, RecorderOptions& o) {
    return ExtractOutputName(value, "[ERROR]: Output-name must be a string of a-z, 0-9, A-Z, -, _, @, #.",
                             o.name);
}

std::int32_t ExtractMaxSplits(const String& value, RecorderOptions& o) {
    return ExtractCount(value, "Max-split", o.maxSplits);
}

std::int32_t ExtractSize(const String& value, RecorderOptions& o) {
    std::uint64_t n = 0;
    const std::int32_t r = ExtractUnsigned(value, 65536U, "Size", "0-65535", n);
    if (r == 0) {
        // The product is formed in 64 bits because it outgrows 32: the largest input, 65535, gives
        // 68718428160 bytes.
        o.maxSize = n * kMiB;
    }
    return r;
}

std::int32_t ExtractBuffSize(const String& value, RecorderOptions& o) {
    std::uint64_t n = 0;
    // The exclusive limit 4097 lets 4096 through, which then needs its own case: 4096 * 1048576 is
    // 2 to the power 32 and would wrap to 0 in 32 bits, and the help text gives 0 the meaning of
    // infinite. The next lower value, 4095, gives 4293918720 and fits.
    const std::int32_t r = ExtractUnsigned(value, 4097U, "Buff size", "0-4096", n);
    if (r == 0) {
        // 4096 MiB does not fit: the largest budget there is.
        o.buffSize = n == 4096U ? 4294967295U : static_cast<std::uint32_t>(n * kMiB);
    }
    return r;
}

std::int32_t ExtractLimit(const String& value, RecorderOptions& o) {
    return ExtractCount(value, "Limit", o.limit);
}

std::int32_t ExtractPath(const String& value, RecorderOptions& o) {
    String checked;
    // The checked form of the path goes to a local first, so o.path changes only when the check
    // returns 0. It is this form, not the typed text, that is stored.
    const std::int32_t code = TixCommon::CheckPathName(value, checked);
    if (code != 0) {
        TixPrintLine("[ERROR]: " + TixCommon::GetErrMsg(code));
        // A second line follows only when PathNameRefusal has a reason to add to the general
        // message of the code.
        const std::string refused = bagcommon::PathNameRefusal(value);
        if (!refused.empty()) {
            TixPrintLine("[ERROR]: " + refused);
        }
        return -2;
    }
    o.path = checked;
    return 0;
}

std::int32_t ExtractSomeipNet(const String& value, RecorderOptions& o) {
    if (!::tix::CheckCmdSomeipNet(value)) {
        return -2;
    }
    o.someipNet = value;
    return 0;
}

std::int32_t ExtractDdsNet(const String& value, RecorderOptions& o) {
    if (!TixShellCommon::CheckCmdDdsNet(value)) {
        return -2;
    }
    o.ddsNet = value;
    return 0;
}

std::int32_t ExtractSkipFrame(const String& value, RecorderOptions& o) {
    return ExtractCount(value, "Skip-frame", o.skipFrame);
}

std::int32_t ExtractCompression(const String& value, RecorderOptions& o) {
    // An empty value leaves compressionType as it was. BuildOptions skips empty values before it
    // looks up an extractor, so this matters to callers that reach the function through
    // Extractors().
    if (value.empty()) {
        return 0;
    }
    String lower = value;
    // Lower-casing a copy makes "GZIP" and "Gzip" equal to "gzip". The cast to unsigned char is
    // needed because std::tolower is undefined for negative values, which a plain char may hold
    // for bytes of 0x80 and above.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lower == "gzip") {
        o.compressionType = FileCompressionType::GZIP;
        return 0;
    }
    if (lower == "zlib") {
        o.compressionType = FileCompressionType::ZLIB;
        return 0;
    }
    TixPrintLine("[ERROR]: Compression type must be gzip or zlib!");
    return -2;
}

std::int32_t ExtractUuidOpt(const String& value, RecorderOptions& o) {
    return TixShellCommon::ExtractUuid(value, o.uuid) ? 0 : -2;
}

std::int32_t ExtractDomainIdOpt(const String& value, RecorderOptions& o) {
    return TixShellCommon::ExtractDomainId(value, o.domainId) ? 0 : -2;
}

std::int32_t ExtractIpOpt(const String& value, RecorderOptions& o) {
    return TixShellCommon::ExtractNetworkIP(value, o.ip) ? 0 : -2;
}

// Maps the id of an option that takes a value to the function that checks it and stores it. The
// ids of help, split and all are absent, as BuildOptions handles those flags itself. An id found
// neither here nor there is passed over silently, so a new option needs a row in opts_, a handler
// and a help entry.
const std::map<std::int32_t, TixBagRecordCmd::Extractor> kExtractors = {
    {RECORD_DURATION, ExtractDuration},
    {RECORD_OUTPUT_PREFIX, ExtractPrefix},
    {RECORD_OUTPUT_NAME, ExtractName},
    {RECORD_MAX_SPLITS, ExtractMaxSplits},
    {RECORD_SIZE, ExtractSize},
    {RECORD_BUFFSIZE, ExtractBuffSize},
    {RECORD_LIMIT, ExtractLimit},
    {RECORD_PATH, ExtractPath},
    {RECORD_SOMEIP_NETWORK, ExtractSomeipNet},
    {RECORD_DDS_NETWORK, ExtractDdsNet},
    {RECORD_SKIP_FRAME, ExtractSkipFrame},
    {RECORD_COMPRESSION, ExtractCompression},
    {RECORD_UUID, ExtractUuidOpt},
    {RECORD_DOMAIN_ID, ExtractDomainIdOpt},
    {RECORD_IP, ExtractIpOpt},
};

bool IsEventNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The test for values below 0x80 keeps the locale out of std::isalnum: bytes of multi-byte
    // characters are refused whatever the locale calls a letter. The characters * and [ ] are let
    // through along with plain names.
    return (u < 0x80 && std::isalnum(u) != 0) || c == '_' || c == '[' || c == ']' || c == '/' || c == '*';
}

void PrintUsageError(const String& message) {
    TixPrintLine(kUsage);
    TixPrintLine("");
    TixPrintLine(message);
}

}  // namespace

// Hands out the very table BuildOptions uses, by reference, so both apply the same checks to a
// value.
const std::map<std::int32_t, TixBagRecordCmd::Extractor>& TixBagRecordCmd::Extractors() {
    return kExtractors;
}

TixBagRecordCmd::TixBagRecordCmd()
    : opts_{TixWithFilterOptions({{RECORD_HELP, false, "h", "help", ""},
                                  {RECORD_DURATION, true, "", "duration", ""},
                                  {RECORD_OUTPUT_PREFIX, true, "o", "output-prefix", ""},
                                  {RECORD_OUTPUT_NAME, true, "O", "output-name", ""},
                                  {RECORD_SPLIT, false, "", "split", ""},
                                  {RECORD_MAX_SPLITS, true, "", "max-splits", ""},
                                  {RECORD_SIZE, true, "", "size", ""},
                                  {RECORD_BUFFSIZE, true, "b", "buffsize", ""},
                                  {RECORD_LIMIT, true, "l", "limit", ""},
                                  {RECORD_ALL, false, "a", "all", ""},
                                  {RECORD_PATH, true, "p", "path", ""},
                                  {RECORD_SOMEIP_NETWORK, true, "", "someip-network", ""},
                                  {RECORD_DDS_NETWORK, true, "", "dds-network", ""},
                                  {RECORD_SKIP_FRAME, true, "", "skip-frame", ""},
                                  {RECORD_COMPRESSION, true, "", "compression", ""}},
                                 RECORD_UUID, RECORD_DOMAIN_ID, RECORD_IP)},
      paras_{{0, {}}} {}

// Runs the command from words to recording. When TixHasWords returns false, r already holds the
// result to give back. Afterwards -1 brings the help text, unless runFailed_ tells that the
// recorder ran and failed, since the usage would not explain that.
std::int32_t TixBagRecordCmd::ExecuteCommand(const std::vector<String>& args) {
    std::int32_t r = 0;
    if (!TixHasWords(
            args, "[ERROR]: You must specify a event name or else use the '-a' option.", -1,
            [this] { PrintHelpInfo(); }, r)) {
        return r;
    }
    r = ParseCmdLine(args, 2, opts_, paras_);
    if (r == 0) {
        r = ExecuteCmd();
    }
    if (r == -1 && !runFailed_) {
        PrintHelpInfo();
    }
    return r;
}

std::int32_t TixBagRecordCmd::ExecuteCmd() {
    RecorderOptions options;
    // BuildOptions returns 0 both for valid options and after printing the help, so the help flag
    // has to be tested again before StartRecord; otherwise asking for help would start a recording
    // with default options.
    const std::int32_t r = BuildOptions(options);
    if (r != 0) {
        return r;
    }
    // Help printed on request.
    return TixFlagGiven(opts_, RECORD_HELP) ? 0 : StartRecord(options);
}

// Parses and checks like ExecuteCommand but starts nothing. A caller must look at helpShown as
// well as the result: with help asked for, the result is 0 and options has not been filled. After
// a nonzero result options may be filled in part.
std::int32_t TixBagRecordCmd::ParseOptions(const std::vector<String>& args, RecorderOptions& options,
                                           bool& helpShown) {
    helpShown = false;
    const std::int32_t r = ParseCmdLine(args, 2, opts_, paras_);
    if (r != 0) {
        return r;
    }
    helpShown = TixFlagGiven(opts_, RECORD_HELP);
    return BuildOptions(options);
}

// Fills options from opts_ and paras_: first each option on its own, then the rules between
// options, then the event names. It stops at the first refusal and returns that code, so only one
// problem is told per call.
std::int32_t TixBagRecordCmd::BuildOptions(RecorderOptions& options) {
    // The help row comes first in the table: asked for, nothing else is read.
    if (TixFlagGiven(opts_, RECORD_HELP)) {
        PrintHelpInfo();
        return 0;
    }
    for (const auto& opt : opts_) {
        // Given values are checked by the extractors; "Y" is a name there.
        if (opt.optId == RECORD_SOMEIP_NETWORK && opt.value.empty()) {
            // An absent network option still goes through this call, with its empty value, so that
            // someipNet is settled here; the general skip of empty values further down would
            // bypass it. The DDS network below follows the same pattern.
            if (!::tix::ExtractSomeipNet(opt.value, options.someipNet)) {
                return -1;
            }
            continue;
        }
        if (opt.optId == RECORD_DDS_NETWORK && opt.value.empty()) {
            if (!::tix::ExtractDdsNet(opt.value, options.ddsNet)) {
                return -1;
            }
            continue;
        }
        // An empty value means the option wasn't given, so the field keeps the default of
        // RecorderOptions.
        if (opt.value.empty()) {
            continue;
        }
        if (opt.optId == RECORD_SPLIT) {
            options.split = true;
            continue;
        }
        if (opt.optId == RECORD_ALL) {
            options.recordAll = true;
            continue;
        }
        const auto extractor = kExtractors.find(opt.optId);
        if (extractor != kExtractors.end()) {
            const std::int32_t r = extractor->second(opt.value, options);
            if (r != 0) {
                return r;
            }
        }
    }
    std::vector<String> names;
    // Names from each row of paras_ are gathered into one list, in the order they were given.
    for (const auto& para : paras_) {
        names.insert(names.end(), para.values.begin(), para.values.end());
    }
    // Names and the all flag may come together: the names are still checked and passed on in
    // options.events. Only the lack of both is refused.
    if (names.empty() && !options.recordAll) {
        PrintUsageError("[ERROR]: You must specify a event name or else use the '-a' option.");
        return -2;
    }
    if (!options.prefix.empty() && !options.name.empty()) {
        PrintUsageError("[ERROR]: Can't set both prefix and name.");
        return -2;
    }
    // False only for an output name on its own. A prefix gives true, and so does neither of the
    // two, where the name is empty; both together were refused just above.
    options.appendDate = !options.prefix.empty() || options.name.empty();
    // Zero stands for no limit, so an explicit "--duration=0" with "--split" is refused just as if
    // no duration had been given.
    if (options.split && options.maxDuration == 0U && options.maxSize == 0U) {
        PrintUsageError("[ERROR]: Split specified without giving a maximum duration or size");
        return -2;
    }
    options.events = names;
    // The names are checked even when all events are recorded. The order is first character,
    // length, then character set, and the first bad name ends the check.
    for (const auto& name : names) {
        if (name.empty() || name[0] != '/') {
            TixPrintLine("[ERROR]: Event name must be start with /");
            TixPrintLine("[ERROR]: Event: " + TixEscapeNonPrintable(name));
            return -2;
        }
        if (name.size() > kMaxEventNameLength) {
            TixPrintLine("[ERROR]: Length of " + name + " is more than " +
                         std::to_string(kMaxEventNameLength));
            return -2;
        }
        if (!std::all_of(name.begin(), name.end(), IsEventNameChar)) {
            TixPrintLine("[ERROR]: Event name must be a string of [ a-z 0-9 A-Z _ [ ] / * ]");
            TixPrintLine("[ERROR]: Event: " + TixEscapeNonPrintable(name));
            return -2;
        }
    }
    return 0;
}

// Runs one recording from start to end on the calling thread and returns 0 unless the node can't
// be set up or Run gives -1. It is const yet writes runFailed_, which ExecuteCommand reads to
// decide about the help text.
std::int32_t TixBagRecordCmd::StartRecord(const RecorderOptions& options) const {
    if (TixCommon::InitializeNode("UndefinedNodeName", "/tixbag/record") == -1) {
        TixPrintNodeInitFailed();
        return -1;
    }
    // The signal target is cleared before the old recorder is destroyed, so that a signal arriving
    // in between doesn't reach a freed object.
    ActiveRecorder::Set(nullptr);
    g_recorder.reset();
    g_recorder = std::make_unique<TixRecorder>(options);
    g_recorder->RecorderRegisterCallback(&TixBagRecordCmd::PrintRecordInfo);
    // What was printed before comes first.
    std::cout.flush();
    {
        // The former run's last line is forgotten before the new printer is published; otherwise a
        // run without any report could print a line of the run before.
        const std::lock_guard<std::mutex> lock(g_lastReportMutex);
        g_lastReport.clear();
        g_lastReportDropped = false;
    }
    const auto printer = std::make_shared<TixLinePrinter>();
    // Pairs with the atomic_load in PrintRecordInfo, which may run on other threads.
    std::atomic_store(&g_reportPrinter, printer);
    std::int32_t r = 0;
    {
        // The target is set before the signal scope opens, so the first signal caught already
        // finds this recorder. The block ends the scope as soon as the run is over, before the
        // wait for the output below.
        ActiveRecorder::Set(g_recorder.get());
        // A hang-up (a closed terminal, a dropped session) closes the bag too.
        const TixStopSignalScope signals(&ActiveRecorder::Stop, true);
        r = g_recorder->Run();
        ActiveRecorder::Set(nullptr);
    }
    // A recording that never started its threads (bad options, the name
    // taken, the file not opened, stopped before a daemon came up) has told
    // why and fails.
    runFailed_ = r == -1;
    // The threads have ended: the last report ("Closing to" the bag, or why
    // not) comes out even when it was dropped as progress.
    bool again = false;
    {
        const std::lock_guard<std::mutex> lock(g_lastReportMutex);
        // Printing the line again doesn't undo its count as dropped. If five progress lines were
        // dropped and the last of them is printed here, the printer still reports five and lost
        // becomes four.
        if (g_lastReportDropped) {
            again = true;
            (void)printer->Print(g_lastReport);
        }
    }
    // Waits for an output that is slow to take the lines: the recording is
    // over, every error and warning is printed.
    const TixLinePrinter::Outcome printed = printer->Finish();
    // The last line counted as dropped once more than it was lost.
    const std::uint64_t lost = printed.dropped - (again ? 1U : 0U);
    // An output error counts against the result only when the recording failed as well. After a
    // good recording it becomes a warning on the error stream, and the result stays 0.
    if (printed.error != 0 && r == -1) {
        // Told at the end of main, as every lost answer is.
        tix::base::NoteOutputError(printed.error);
        return -1;
    }
    if (printed.error != 0) {
        // The recording's work is its bag, which is complete.
        std::cerr << "[WARNING]: " << lost
                  << " report lines of the recording were not printed: " << std::strerror(printed.error)
                  << std::endl;
    } else if (lost != 0U) {
        std::cerr << "[WARNING]: " << lost
                  << " progress lines of the recording were not printed: the standard output did not take "
                     "them in time."
                  << std::endl;
    }
    return r == -1 ? -1 : 0;
}

// Finds the row of the code and joins its head, the text and its tail. CLOSE_FAILED with the text
// "/d/a.bag" gives "[ERROR]: Closing to /d/a.bag failed!". The time stamp is not part of it;
// PrintRecordInfo puts that in front.
String TixBagRecordCmd::RecordInfoText(RecorderType code, const String& text) {
    using R = RecorderType;
    // The value a line names: the report's text.
    static constexpr std::int8_t kText = 0;
    static constexpr auto kCode = [](R r) { return static_cast<std::int64_t>(r); };
    // Rows with kNoValue print a fixed sentence and ignore the text of the report. The severity in
    // brackets is only wording: whether a line may be dropped is decided by IsProgress, so the two
    // must be kept in step by hand.
    static constexpr ResultLine kLines[] = {
        {kCode(R::SUBSCRIBING), "[INFO]: Subscribing to ", kText, ""},
        {kCode(R::RECORDING_TO), "[INFO]: Recording to ", kText, ""},
        {kCode(R::CLOSING_TO), "[INFO]: Closing to ", kText, ""},
        {kCode(R::DISK_SPACE_LOW), "[WARNING]: Less than 1G of space free on disk with ", kText, ""},
        {kCode(R::SAME_FILE_NAME), "[WARNING]: Recording to the same file ", kText, ""},
        {kCode(R::UNKNOWN_EVENT), "[WARNING]: Unknown event: ", kText, ""},
        {kCode(R::OPEN_PATH_FAILED), "[ERROR]: Open invalid path : ", kText, ""},
        {kCode(R::NO_SOMEIP_NETWORK),
         "[WARNING]: No SOME/IP network specified, so SOME/IP event will not be recorded!",
         ResultLine::kNoValue, ""},
        {kCode(R::SOMEIP_RECORD_FAILED),
         "[WARNING]: SOME/IP event record failed! Maybe SOME/IP network is wrong!", ResultLine::kNoValue, ""},
        {kCode(R::DDS_RECORD_FAILED),
         "[WARNING]: DDS event record failed! Maybe DDS network IP is wrong or DP Adapter "
         "initialization failed!",
         ResultLine::kNoValue, ""},
        {kCode(R::INVALID_OPTIONS), "[ERROR]: The input parameter is wrong!", ResultLine::kNoValue, ""},
        {kCode(R::BUFFER_DROP), "[WARNING]: Recorder drop msg out of buffer!", ResultLine::kNoValue, ""},
        {kCode(R::COMPRESSION_DISABLED), "[WARNING]: Something wrong with compression! Use no compression!",
         ResultLine::kNoValue, ""},
        {kCode(R::CHUNK_COMPRESSION_FAILED), "[WARNING]: Something wrong with chunk data compression!",
         ResultLine::kNoValue, ""},
        {kCode(R::CLOSE_FAILED), "[ERROR]: Closing to ", kText, " failed!"},
        {kCode(R::RENAME_FAILED), "[ERROR]: Rename file failed. Maybe ", kText, " does not exist!"},
        {kCode(R::NO_DAEMON),
         "[ERROR]: The recording was stopped before it began: no wardend was found, nothing is recorded.",
         ResultLine::kNoValue, ""},
        {kCode(R::WAITING_FOR_DAEMON), "[INFO]: Waiting for wardend ...", ResultLine::kNoValue, ""},
        {kCode(R::FAILURE_REASON), "[ERROR]: ", kText, ""},
        {kCode(R::REMOVED_EMPTY), "[INFO]: Removed empty file ", kText, ""},
    };
    const ResultLine* row = FindResultLine(kLines, kCode(code));
    // A code without a row still yields a line with its number, so a report of a new kind is not
    // lost.
    if (row == nullptr) {
        return "[ERROR]: Unknown type[" + std::to_string(static_cast<unsigned>(code)) + "]";
    }
    // The list holds a single value, so the rows can name only index 0, which is kText.
    return ResultLineText(*row, {text});
}

// The recorder's callback, called from its threads. It stamps the line with the wall clock, then
// hands it to the printer of the current run, or prints it directly when no run has made one yet.
void TixBagRecordCmd::PrintRecordInfo(RecorderType code, const String& text) {
    struct timeval now {};
    (void)gettimeofday(&now, nullptr);
    char stamp[64] = {};
    // Microseconds with their leading zeros: ".000005" is not half a second.
    (void)std::snprintf(stamp, sizeof stamp, "[%lld.%06ld] ", static_cast<long long>(now.tv_sec),
                        static_cast<long>(now.tv_usec));
    const std::string line = stamp + RecordInfoText(code, text);
    // The loaded copy shares ownership, so the printer outlives this call even if StartRecord puts
    // another in its place meanwhile.
    const std::shared_ptr<TixLinePrinter> printer = std::atomic_load(&g_reportPrinter);
    if (printer) {
        // One lock covers the printing and both fields. Without it two threads could print in one
        // order and store in the other, and StartRecord would repeat a line that wasn't the last.
        const std::lock_guard<std::mutex> lock(g_lastReportMutex);
        g_lastReportDropped = !printer->Print(
            line, IsProgress(code) ? TixLinePrinter::Kind::kProgress : TixLinePrinter::Kind::kKept);
        g_lastReport = line;
        return;
    }
    // Reports come from every recorder thread: one whole line at a time.
    static std::mutex printMutex;
    const std::lock_guard<std::mutex> lock(printMutex);
    TixPrintLine(line);
}

void TixBagRecordCmd::PrintHelpInfo() {
    // Each inner string is one printed line of the description, broken by hand to fit between
    // column 24 and width 78. Nothing ties these entries to the option table of the constructor,
    // so a change there has to be repeated here.
    static const std::vector<TixHelpEntry> kEntries = {
        {"-h, --help", {"show this help message and exit"}},
        {"-a, --all", {"record all events"}},
        {"-o PREFIX, --output-prefix=PREFIX",
         {"prepend PREFIX to beginning of bag name (name will", "always end with date stamp)"}},
        {"-O NAME, --output-name=NAME", {"record to bag with name NAME.bag"}},
        {"--split", {"split the bag when maximum size or duration is reached"}},
        {"--max-splits=MAX_SPLITS",
         {"Keep a maximum of N bag files, when reaching the",
          "maximum erase the oldest one to keep a constant number", "of files."}},
        {"--size=SIZE", {"record a bag of maximum size SIZE MB. (Default:", "infinite)"}},
        {"--duration=DURATION",
         {"record a bag of maximum duration DURATION in seconds,", "unless 'm', or 'h' is appended."}},
        {"-b SIZE, --buffsize=SIZE", {"use an internal buffer of SIZE MB (Default: 256, 0 =", "infinite)"}},
        {"-l NUM, --limit=NUM", {"only record NUM messages on each event"}},
        {"-p PATH, --path=PATH", {"specify the save path of recorded bag files"}},
        {"--someip-network=SOME/IP_NETWORK", {"specify SOME/IP network name"}},
        {"--dds-network=DDS_NETWORK", {"specify DDS network IP"}},
        {"--skip-frame=NUM", {"record one for every NUM messages on each event"}},
        {"--compression=TYPE", {"use compression (gzip or zlib)"}},
        {"--uuid", {"specify uuid"}},
        {"--domain-id", {"specify DDS domain id"}},
        {"--ip", {"specify IP for filter"}},
    };
    constexpr std::size_t kWidth = 78;
    constexpr std::size_t kTextColumn = 24;
    TixPrintLine(TixPadRight(kUsage, kWidth));
    TixPrintLine(TixPadRight("", kWidth));
    TixPrintLine(TixPadRight("Record a bag file with the contents of specified events.", kWidth));
    TixPrintLine(TixPadRight("", kWidth));
    TixPrintLine(TixPadRight("Options:", kWidth));
    TixPrintHelpEntries(kEntries, kTextColumn, kWidth);
}

}  // namespace tixbag
}  // namespace tix
