/*
 * Runs the info subcommand, which prints a summary of one or more bag files. Arguments are
 * resolved to real paths and gathered in a set, the set is queried in one call, and the results
 * are printed with the refused files first and the summaries after them. A bad file does not stop
 * the others: it sets fileFailed_, which is handed to TixParseAndRun, while ExecuteCmd itself
 * still returns 0.
 */
#include "tix/shell/tixbag/tix_bag_info_cmd.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "tix/shell/tix_command_bodies.h"

namespace tix {
namespace tixbag {

namespace {

// The refusal text in ExecuteCmd spells this number out, so the two must change together.
constexpr std::size_t kMaxFiles = 5000;
// As wide as the labels "types:       " and "events:      ", so that the rows after the first line
// up under it.
const std::string kIndent(13, ' ');
const std::string kDetail = "                 |-";

std::string Errno(int err) {
    return std::to_string(err) + ": " + std::strerror(err);
}

// Expects a value below 1000; a longer number would make the padding length wrap around. 5 gives
// "005" and 45 gives "045", but 0 gives a single "0".
std::string MilliText(std::uint64_t milli) {
    if (milli == 0) {
        return "0";
    }
    std::string s = std::to_string(milli);
    return std::string(3 - s.size(), '0') + s;
}

}  // namespace

TixBagInfoCmd::TixBagInfoCmd()
    : opts_{{HELP, false, "h", "help", ""}, {FREQ, false, "", "freq", ""}}, paras_{{1, {}}} {}

std::int32_t TixBagInfoCmd::ExecuteCommand(const std::vector<String>& args) {
    // Both 'info' alone and 'info --freq' name no file. Other forms, 'info --help' among them, go
    // on to the parser.
    const bool missing = args.size() == 2 || (args.size() == 3 && args[2] == "--freq");
    if (!CheckCount(args, missing, "[ERROR]: You must specify at least one bag file.")) {
        return -1;
    }
    // The other files were summarised; the ones refused make the run fail.
    return TixParseAndRun(
        *this, args, opts_, paras_, fileFailed_, [this] { return ExecuteCmd(); },
        [this] { PrintHelpInfo(); });
}

std::int32_t TixBagInfoCmd::ExecuteCmd() {
    bool freq = false;
    for (const auto& opt : opts_) {
        if (opt.optId == FREQ && !opt.value.empty()) {
            freq = true;
        } else if (opt.optId == HELP && opt.value == kFlagGiven) {
            // Help wins over any files named with it: none of them is opened or even resolved.
            PrintHelpInfo();
            return 0;
        }
    }
    std::size_t count = 0;
    for (const auto& para : paras_) {
        count += para.values.size();
    }
    if (count == 0) {
        return -1;
    }
    // Tested on the arguments as typed, before duplicates are removed and before the file system
    // is touched.
    if (count > kMaxFiles) {
        TixPrintLine("[ERROR]: You must specify no more than 5000 bag files.");
        return -1;
    }
    // Holds resolved paths, so a file named twice, or once directly and once through a symbolic
    // link, is summarised once.
    std::set<String> files;
    for (const auto& para : paras_) {
        for (const auto& arg : para.values) {
            GetBagFilePath(files, arg);
        }
    }
    PrintBagFileInfo(files, freq);
    return 0;
}

// Adds the resolved path of one argument to the set, or prints why it can't and sets fileFailed_.
// The caller goes on with the next argument either way.
void TixBagInfoCmd::GetBagFilePath(std::set<String>& files, const String& arg) {
    errno = 0;
    char resolved[PATH_MAX];
    // Fails for a path that does not exist, as well as for one that cannot be searched. The buffer
    // must have PATH_MAX bytes, which realpath requires of its caller.
    if (realpath(arg.c_str(), resolved) == nullptr) {
        TixPrintLine("[ERROR]: Parse [" + arg + "] failed, errno " + Errno(errno));
        fileFailed_ = true;
        return;
    }
    struct stat st {};
    if (stat(resolved, &st) != 0) {
        TixPrintLine("[ERROR]: Get file [" + arg + "] stat failed, errno " + Errno(errno));
        fileFailed_ = true;
        return;
    }
    // Directories, devices and pipes are refused here, before the query would try to read them.
    if (!S_ISREG(st.st_mode)) {
        TixPrintLine("[ERROR]: [" + arg + "] is not a regular file.");
        fileFailed_ = true;
        return;
    }
    files.insert(resolved);
}

void TixBagInfoCmd::PrintBagFileInfo(const std::set<String>& files, bool freq) {
    std::map<std::string, BagFileHeadInfo> result;
    TixBagInfo::QueryBagInfo(files, result);
    // With freq set, the event rows switch std::cout to fixed notation with two decimals; this
    // value and the unsetf at the end undo that for later output.
    const std::streamsize precision = std::cout.precision();
    // A first pass only for the refusals, so that they stand together ahead of the summaries. The
    // second pass must skip by the same two conditions.
    for (const auto& entry : result) {
        if (!entry.second.isValid) {
            TixPrintLine("[ERROR]: Read file failed: " + entry.first);
            if (!entry.second.failureReason.empty()) {
                TixPrintLine("[ERROR]: " + TixEscapeNonPrintable(entry.second.failureReason));
            }
            fileFailed_ = true;
        } else if (entry.second.unfinished) {
            // Its summary would say nothing was recorded: its chunks are only found by a repair.
            TixPrintLine("[ERROR]: " + entry.first +
                         " is an unfinished bag file (its recording was not closed): repair it with "
                         "'tixbag fix " +
                         entry.first + "'");
            fileFailed_ = true;
        }
    }
    for (const auto& entry : result) {
        if (!entry.second.isValid || entry.second.unfinished) {
            continue;
        }
        PrintInfo(entry);
        PrintEventInfoOfBagFile(entry.second.allMessageInfos, freq);
        TixPrintLine("------");
    }
    std::cout.unsetf(std::ios::fixed);
    std::cout.precision(precision);
}

void TixBagInfoCmd::PrintInfo(const std::pair<const std::string, BagFileHeadInfo>& entry) const {
    const BagFileHeadInfo& h = entry.second;
    TixPrintLine("start time(data plane):  " + GetSytemTime(h.startRecordRealTime));
    TixPrintLine("end time  (data plane):  " + GetSytemTime(h.stopRecordRealTime));
    TixPrintLine("start time(mgmt. plane): " + GetSytemTime(h.startRecordVirtualTime));
    TixPrintLine("end time  (mgmt. plane): " + GetSytemTime(h.stopRecordVirtualTime));
    TixPrintLine("path:        " + entry.first);
    TixPrintLine("version:     " + h.version);
    TixPrintLine("duration:    " + std::to_string(h.duration) + "ms");
    TixPrintLine("start:       " + GetSytemTime(h.beginTime));
    TixPrintLine("end:         " + GetSytemTime(h.endTime));
    TixPrintLine("size:        " + std::to_string(h.fileSize) + " B ");
    TixPrintLine("messages:    " + std::to_string(h.messageCount));
    const auto compression = static_cast<std::uint32_t>(h.compression);
    // 0 is shown as none and 1 as gzip; all other values are shown as zlib.
    TixPrintLine(std::string("compression: ") + (compression == 0   ? "none"
                                                 : compression == 1 ? "gzip"
                                                                    : "zlib"));
    bool first = true;
    // Prints a row per entry and does not merge them, so a data type shared by two events is
    // listed twice.
    for (const auto& c : h.allMessageInfos) {
        TixPrintLine((first ? "types:       " : kIndent) + c.second.dataType);
        first = false;
    }
}

void TixBagInfoCmd::PrintEventInfoOfBagFile(const std::multimap<std::string, BagFileMessageInfo>& connections,
                                            bool freq) const {
    bool first = true;
    for (const auto& entry : connections) {
        const BagFileMessageInfo& m = entry.second;
        std::cout << (first ? "events:      " : kIndent) << m.eventName << " " << m.msgCount << " mesgs "
                  << " ";
        first = false;
        if (freq) {
            std::cout << " @ " << std::fixed << std::setprecision(2);
            // The unit changes above 1000, not at it: 1500 prints as "1.50 kHz", 1000 as "1000.00
            // Hz".
            if (m.frequency > 1000.0) {
                std::cout << m.frequency / 1000.0 << " kHz ";
            } else {
                std::cout << m.frequency << " Hz ";
            }
        }
        std::cout << " : " << m.dataType << std::endl;
        // The domain and multicast rows appear only for driver type 0; the ip row below is printed
        // for all types.
        if (m.driverType == 0) {
            TixPrintLine(kDetail + "domainId:" + std::to_string(m.domainId));
            if (!m.udpMulticast.empty()) {
                TixPrintLine(kDetail + "udpMulticast:" + m.udpMulticast);
            }
            if (m.isFSHMMulticast) {
                TixPrintLine(kDetail + "isFSHMMulticast:true");
                TixPrintLine(kDetail + "fshmMulticast:" + m.fshmMulticast);
            }
            // Shown only if the list has exactly one address and it differs from this constant; an
            // empty list or one with several prints nothing.
            if (m.discoveryMulticast.size() == 1 && m.discoveryMulticast.front() != "239.255.0.1") {
                TixPrintLine(kDetail + "discoveryMulticast:" + m.discoveryMulticast.front());
            }
        }
        TixPrintLine(m.ip.empty() ? kDetail + "ip: None" : kDetail + "ip:" + m.ip);
    }
}

// Gives the local time followed by the raw value in seconds. For 1500 ms the seconds are 1 and the
// milliseconds "500", so the text ends in "(1.500)".
std::string TixBagInfoCmd::GetSytemTime(std::uint64_t ms) {
    static const char* const kMonths[] = {"---", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::uint64_t seconds = ms / 1000;
    const std::string milli = MilliText(ms % 1000);
    std::tm tm{};
    const auto t = static_cast<std::time_t>(seconds);
    // If no calendar date can be made, the fields are set so that the sums below give month 0,
    // shown as "---", and year 0. The raw seconds in brackets are still printed.
    if (seconds > static_cast<std::uint64_t>(INT64_MAX) || localtime_r(&t, &tm) == nullptr) {
        tm = std::tm{};
        tm.tm_mon = -1;
        tm.tm_year = -1900;
    }
    const int month = tm.tm_mon + 1;
    std::ostringstream out;
    // The fields are not padded, so five past nine and three seconds reads 9:5:3. The index check
    // keeps an odd month within the table of 13 names, and 1900L makes the sum a long.
    out << kMonths[month >= 0 && month <= 12 ? month : 0] << " " << tm.tm_mday << " " << (tm.tm_year + 1900L)
        << " " << tm.tm_hour << ":" << tm.tm_min << ":" << tm.tm_sec << "." << milli << " (" << seconds << "."
        << milli << ")";
    return out.str();
}

void TixBagInfoCmd::PrintHelpInfo() {
    TixPrintLines(
        {
            "Usage: tixbag info [options] BAGFILE1 [BAGFILE2 BAGFILE3 ...]",
            "",
            "Summarize the contents of one or more bag files.",
            "",
            "Options:",
            "  -h, --help            show this help message and exit",
            "  --freq                display topic message frequency statistics",
        },
        78U);
}

}  // namespace tixbag
}  // namespace tix
