/*
 * Runs the extract subcommand, which copies a chosen part of a bag file into a new one. The words
 * are parsed into options and slots, gathered as plain text in a Param, checked for format, and
 * only then converted and given to TixBagExtractor. Its result code selects the line to print and
 * the exit code: 0 for success, -2 for a refused command line, -1 for a failed extraction. A help
 * request takes the same path and ends in Execute.
 */
#include "tix/shell/tixbag/tix_bag_extract_cmd.h"

#include <cstdlib>
#include <regex>

#include "tix/shell/tix_command_bodies.h"
#include "tix/shell/tix_result_lines.h"
#include "tix/shell/tix_shell_common.h"
#include "tix/tixbag/tix_bag_extractor.h"

namespace tix {
namespace tixbag {

namespace {

// These are used with regex_match, which must cover the whole text, so the patterns behave as
// anchored at both ends even where no ^ or $ is written.
struct Patterns {
    // Takes "12" and "12.5"; refuses "12.", ".5" and any sign.
    std::regex time{"\\d+(\\.\\d+)?$"};
    // Tests for digits alone, of any length. The range is left to ExtractDomainId and the
    // extractor.
    std::regex domain{"[0-9]*"};
    // Each octet runs from 0 to 255 and may carry leading zeros: "010" passes, "256" does not.
    std::regex ipv4{"^((25[0-5]|2[0-4]\\d|[01]?\\d\\d?)\\.){3}(25[0-5]|2[0-4]\\d|[01]?\\d\\d?)$"};
    // Takes only the full form of eight groups; a shortened address such as "::1" does not match.
    std::regex ipv6{"^([\\da-fA-F]{1,4}:){7}[\\da-fA-F]{1,4}$"};
};

// Seconds as typed -> milliseconds. Values whose milliseconds do not fit in
// 64 bits are refused (false).
bool SecondsToMs(const std::string& text, std::uint64_t& ms) {
    // Cleared first, so that an empty text succeeds with 0 and a refused one leaves 0 behind.
    // Callers must have ruled out a minus sign, as the time pattern does, because a negative value
    // has no place in the unsigned result.
    ms = 0;
    if (text.empty()) {
        return true;
    }
    // "1.5" becomes 1500. The later cast drops what is left of a millisecond, so "0.0019" becomes
    // 1. The comparison below is written in the negative so that a NaN would be refused too.
    const double v = std::strtod(text.c_str(), nullptr) * 1000.0;
    // 2^64: the first value the conversion cannot represent.
    if (!(v < 18446744073709551616.0)) {
        return false;
    }
    ms = static_cast<std::uint64_t>(v);
    return true;
}

// The values a result line may name, in the order LineText gives them.
constexpr std::int8_t kInputFile = 0;
constexpr std::int8_t kOutputFile = 1;
constexpr std::int8_t kStartTime = 2;
constexpr std::int8_t kEndTime = 3;

using E = TixBagExtractor;

// Results that refuse the command line as given (-2).
constexpr ResultLine kUsageLines[] = {
    {E::FILE_CONFLICT, "[ERROR]: Input file and output file cannot be same", ResultLine::kNoValue, ""},
    {E::START_TIME_LIMIT, "[ERROR]: Start time '", kStartTime, "' excceeds limit"},
    {E::END_TIME_LIMIT, "[ERROR]: End time '", kEndTime, "' excceeds limit"},
    {E::INVALID_TIME_RANGE, "[ERROR]: Invalid time range", ResultLine::kNoValue, ""},
    {E::INVALID_DOMAIN_ID, "[ERROR]: Domain id must be an integer [0 63].", ResultLine::kNoValue, ""},
    {E::INVALID_NETWORK, "[ERROR]: IP must be legal.", ResultLine::kNoValue, ""},
};

// Results of an extraction that failed (-1).
constexpr ResultLine kFailureLines[] = {
    {E::NO_ENOUGH_SPACE, "[ERROR]: Free disk space is less than 1GB", ResultLine::kNoValue, ""},
    {E::NO_MESSAGE, "[ERROR]: Cannot find any avaliable event", ResultLine::kNoValue, ""},
    {E::OPEN_INPUT_FAILED, "[ERROR]: Cannot read data from file '", kInputFile, "'"},
    {E::OUTPUT_FAILED, "[ERROR]: Cannot write data to file '", kOutputFile, "'"},
    {E::INVALID_INPUT_NAME, "[ERROR]: [", kInputFile, "] is not a valid file name"},
    {E::INVALID_OUTPUT_NAME, "[ERROR]: [", kOutputFile, "] is not a valid file name"},
    {E::COMPRESSOR_FAILED, "[ERROR]: Something wrong with compression!", ResultLine::kNoValue, ""},
    {E::DECOMPRESSOR_FAILED, "[ERROR]: Something wrong with decompression!", ResultLine::kNoValue, ""},
    {E::COMPRESS_FAILED, "[ERROR]: Something wrong with chunk data compression!", ResultLine::kNoValue, ""},
    {E::DECOMPRESS_FAILED, "[ERROR]: Something wrong with chunk data decompression!", ResultLine::kNoValue,
     ""},
    // The rename is the one of the finished output file.
    {E::RENAME_FAILED, "[ERROR]: Rename file failed. Maybe ", kOutputFile, " does not exist!"},
};

std::string LineText(const ResultLine& row, const TixBagExtractCmd::Param& param) {
    // The order must match the constants kInputFile (0) to kEndTime (3). Times appear as typed,
    // not in milliseconds: START_TIME_LIMIT with "12.5" prints "Start time '12.5'" in its line.
    return ResultLineText(row, {param.inputFile, param.outputFile, param.startTime, param.endTime});
}

}  // namespace

// Fills the two dispatch tables that ParseParam looks up by id. The lambdas hold this, so the
// tables belong to the object that built them and must not outlive it.
TixBagExtractCmd::TixBagExtractCmd() {
    optionActions[HELP] = [this](const TixCmdOpt& o, Param& p) { ParseOptionHelp(o, p); };
    optionActions[START_TIME] = [this](const TixCmdOpt& o, Param& p) { ParseOptionStartTime(o, p); };
    optionActions[END_TIME] = [this](const TixCmdOpt& o, Param& p) { ParseOptionEndTime(o, p); };
    optionActions[DOMAIN_ID] = [this](const TixCmdOpt& o, Param& p) { ParseOptionDomainId(o, p); };
    optionActions[NETWORK_IP] = [this](const TixCmdOpt& o, Param& p) { ParseOptionNetworkIP(o, p); };
    paramActions[INPUT_FILE] = [this](const TixCmdPara& s, Param& p) { ParseParamInputFile(s, p); };
    paramActions[OUTPUT_FILE] = [this](const TixCmdPara& s, Param& p) { ParseParamOutputFile(s, p); };
    paramActions[EVENTS] = [this](const TixCmdPara& s, Param& p) { ParseParamEvents(s, p); };
}

std::int32_t TixBagExtractCmd::ExecuteCommand(const std::vector<String>& args) {
    // The ids are the keys of optionActions; an option added here without an action there would be
    // parsed and then dropped without a word.
    std::vector<TixCmdOpt> options{{HELP, false, "h", "help", ""},
                                   {START_TIME, true, "s", "start-time", ""},
                                   {END_TIME, true, "e", "end-time", ""},
                                   {DOMAIN_ID, true, "", "domain-id", ""},
                                   {NETWORK_IP, true, "", "ip", ""}};
    // The slots stand in the order of the usage line: input, output, then events.
    std::vector<TixCmdPara> slots{{INPUT_FILE, {}}, {OUTPUT_FILE, {}}, {EVENTS, {}}};
    const std::int32_t parsed = TixParseOrHelp(*this, args, options, slots, [this] { PrintHelpInfo(); });
    // A result other than 0 ends the run here and becomes the exit code.
    if (parsed != 0) {
        return parsed;
    }
    const Param param = ParseParam(options, slots);
    if (!CheckParam(param)) {
        PrintHelpInfo();
        return -2;
    }
    return Execute(param);
}

TixBagExtractCmd::Param TixBagExtractCmd::ParseParam(const std::vector<TixCmdOpt>& options,
                                                     const std::vector<TixCmdPara>& params) const {
    Param param;
    for (const auto& opt : options) {
        const auto action = optionActions.find(opt.optId);
        // An option with an empty value is skipped, so its Param field keeps its initial value.
        // CheckParam and Execute read an empty text as "not given".
        if (!opt.value.empty() && action != optionActions.end()) {
            action->second(opt, param);
        }
    }
    for (const auto& para : params) {
        const auto action = paramActions.find(para.paraId);
        // The check for empty values is what allows the two file handlers to call front().
        if (!para.values.empty() && action != paramActions.end()) {
            action->second(para, param);
        }
    }
    return param;
}

// Checks the form of the texts and prints the reason for the first refusal; the caller adds the
// help and returns -2. Whether the values make sense together, such as a start before the end, is
// left to the extractor's result codes.
bool TixBagExtractCmd::CheckParam(const Param& param) const {
    // Must come before the file checks, or 'extract --help' would be refused for its lacking
    // files.
    if (param.help) {
        return true;
    }
    if (param.inputFile.empty()) {
        TixPrintLine("[ERROR]: Input file cannot be empty");
        return false;
    }
    if (param.outputFile.empty()) {
        TixPrintLine("[ERROR]: Output file cannot be empty");
        return false;
    }
    try {
        // Compiled on the first call that gets here and then kept. It stands inside the try
        // because building a std::regex can throw as well as matching with it.
        static const Patterns patterns;
        // The converted value is thrown away; the conversion is run only to learn whether it fits,
        // and Execute repeats it. The pattern is tested first, so SecondsToMs sees nothing but
        // digits and a point.
        std::uint64_t ms = 0;
        if (!param.startTime.empty() &&
            (!std::regex_match(param.startTime, patterns.time) || !SecondsToMs(param.startTime, ms))) {
            TixPrintLine("[ERROR]: Start time '" + param.startTime + "' format error");
            return false;
        }
        if (!param.endTime.empty() &&
            (!std::regex_match(param.endTime, patterns.time) || !SecondsToMs(param.endTime, ms))) {
            TixPrintLine("[ERROR]: End time '" + param.endTime + "' format error");
            return false;
        }
        if (!param.domainId.empty() && !std::regex_match(param.domainId, patterns.domain)) {
            TixPrintLine("[ERROR]: DDS domain id '" + param.domainId + "' format error");
            return false;
        }
        // The address is refused only if it matches neither form.
        if (!param.networkIP.empty() && !std::regex_match(param.networkIP, patterns.ipv4) &&
            !std::regex_match(param.networkIP, patterns.ipv6)) {
            TixPrintLine("[ERROR]: IP for filter '" + param.networkIP + "' format error");
            return false;
        }
    } catch (const std::exception& e) {
        TixPrintLine(std::string("[ERROR]: Regex_match failed, extract params error(") + e.what() + ")!");
        return false;
    }
    return true;
}

// Expects a Param that CheckParam has accepted, which is why the results of the two time
// conversions can be ignored. A time that was not given goes to the extractor as 0.
std::int32_t TixBagExtractCmd::Execute(const Param& param) {
    if (param.help) {
        PrintHelpInfo();
        return 0;
    }
    ExtractorOptions options;
    options.inputFile_ = param.inputFile;
    options.outputFile_ = param.outputFile;
    options.events_ = param.events;
    (void)SecondsToMs(param.startTime, options.startTime_);
    (void)SecondsToMs(param.endTime, options.endTime_);
    // Stays at 1000 when no domain id was typed; otherwise ExtractDomainId is given this field to
    // fill.
    options.domainId_ = 1000;
    if (!param.domainId.empty() && !TixShellCommon::ExtractDomainId(param.domainId, options.domainId_)) {
        return -2;
    }
    options.network_ = param.networkIP;
    TixBagExtractor extractor(options);
    const auto result = static_cast<std::uint8_t>(extractor.Extract());
    // Reported whatever the result is, and ahead of the result line, so a successful run can still
    // print a warning.
    if (extractor.GetSkippedCount() != 0U) {
        TixPrintLine("[WARNING]: " + std::to_string(extractor.GetSkippedCount()) +
                     " message(s) left out: their payload cannot be read whole");
    }
    const std::int32_t r = HandleApiResult(param, result);
    // A refusal of a file says why, on a line of its own.
    if (!extractor.GetFailureReason().empty()) {
        TixPrintLine("[ERROR]: " + TixEscapeNonPrintable(extractor.GetFailureReason()));
    }
    return r;
}

// Looks in the usage table first and leaves the other codes to HandleApiResultAppend.
// FILE_CONFLICT has a row here and gives -2; OPEN_INPUT_FAILED has none and ends with -1. Moving a
// row between the tables therefore changes the exit code.
std::int32_t TixBagExtractCmd::HandleApiResult(const Param& param, std::uint8_t result) const {
    if (result == TixBagExtractor::SUCCESS) {
        return 0;
    }
    const ResultLine* row = FindResultLine(kUsageLines, result);
    if (row == nullptr) {
        return HandleApiResultAppend(param, result);
    }
    TixPrintLine(LineText(*row, param));
    return -2;
}

std::int32_t TixBagExtractCmd::HandleApiResultAppend(const Param& param, std::uint8_t result) const {
    // READ_MESSAGE_FAILED and codes without a meaning of their own.
    const ResultLine* row = FindResultLine(kFailureLines, result);
    // A code without a row in either table still gets a line, "Internal error", so a failure is
    // not silent.
    TixPrintLine(row != nullptr ? LineText(*row, param) : std::string("[ERROR]: Internal error"));
    return -1;
}

void TixBagExtractCmd::ParseOptionHelp(const TixCmdOpt& opt, Param& param) const {
    param.help = opt.value == kFlagGiven;
}
void TixBagExtractCmd::ParseOptionStartTime(const TixCmdOpt& opt, Param& param) const {
    param.startTime = opt.value;
}
void TixBagExtractCmd::ParseOptionEndTime(const TixCmdOpt& opt, Param& param) const {
    param.endTime = opt.value;
}
void TixBagExtractCmd::ParseOptionDomainId(const TixCmdOpt& opt, Param& param) const {
    param.domainId = opt.value;
}
void TixBagExtractCmd::ParseOptionNetworkIP(const TixCmdOpt& opt, Param& param) const {
    param.networkIP = opt.value;
}
void TixBagExtractCmd::ParseParamInputFile(const TixCmdPara& para, Param& param) const {
    param.inputFile = para.values.front();
}
void TixBagExtractCmd::ParseParamOutputFile(const TixCmdPara& para, Param& param) const {
    param.outputFile = para.values.front();
}
void TixBagExtractCmd::ParseParamEvents(const TixCmdPara& para, Param& param) const {
    // Appends, so the events keep the order in which they were typed.
    param.events.insert(param.events.end(), para.values.begin(), para.values.end());
}

void TixBagExtractCmd::PrintHelpInfo() {
    TixPrintLines(
        {
            "Usage: tixbag extract <INPUT> <OUTPUT> [EVENTS...] [OPTIONS]",
            "",
            "Extract specific event(s) from a bag file and generate a new bag file.",
            "",
            "Options:",
            "  -h, --help            show this help message and exit",
            "  -s, --start-time      Start time of extracting event records",
            "                        (Offset of the first timestamp in the bag file)",
            "  -e, --end-time        End time of extracting event records",
            "                        (Offset of the first timestamp in the bag file)",
            "  --domain-id           specify DDS domain id",
            "  --ip                  specify IP for filter",
        },
        78U);
}

}  // namespace tixbag
}  // namespace tix
