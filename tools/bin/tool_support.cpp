/*
 * Holds helpers shared by the command-line tools: checks on an input file's name and size, common
 * help texts, and printers for export results and counted names. The checks print their own error
 * and return false, so a caller only has to stop. ExtractJsonPath calls CheckInputFileSize and
 * writes its output only when both checks pass.
 */
#include "tix/bin/tool_support.h"

#include <sys/stat.h>

#include <map>
#include <regex>

#include "tix/bus/bus.h"
#include "tix/tools/tix_common.h"

namespace tix {
namespace tools {

bool ExtractJsonPath(const ara::core::String& value, ara::core::String& out) {
    // An empty value counts as success and clears out, so no old path remains.
    if (value.empty()) {
        out.clear();
        return true;
    }
    try {
        // Constructed inside the try because a bad pattern throws. The static then stays
        // uninitialised, and the next call tries again.
        static const std::regex kFileName("[-.@#/\\w]+");
        // The whole value must match: a/b-1.json passes, a b.json fails at the space.
        if (!std::regex_match(value, kFileName)) {
            TixPrintLine("[ERROR]: [" + value + "] is not a valid file name.");
            return false;
        }
    } catch (const std::regex_error& e) {
        TixPrintLine(std::string("[ERROR]: Regex_match failed, file name regex is error(") + e.what() + ")!");
        return false;
    }
    if (!CheckInputFileSize(value)) {
        return false;
    }
    out = value;
    return true;
}

bool CheckInputFileSize(const ara::core::String& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return true;  // a file that cannot be found is reported where it is read
    }
    // Tested before the size, since st_size is a content length only for regular files. stat
    // follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(st.st_mode)) {
        TixPrintLine("[ERROR]: The input jsonfile " + path + " is not a regular file.");
        return false;
    }
    // A file of exactly kMaxMessageSize bytes still passes.
    if (static_cast<std::uint64_t>(st.st_size) > bus::kMaxMessageSize) {
        TixPrintLine("[ERROR]: The input jsonfile " + path + " has " + std::to_string(st.st_size) +
                     " bytes, more than the largest request that can be sent (" +
                     std::to_string(bus::kMaxMessageSize) + " bytes).");
        return false;
    }
    return true;
}

void PrintListHelp(const std::string& tool) {
    TixPrintLine("Usage: " + tool + " list [namespace]");
    TixPrintLines({"", "Options:                                ",
                   "  -h, --help  show this help message and exit", ""});
}

void PrintExportHelp(const std::string& tool) {
    TixPrintLine("Usage: " + tool + " export fileName -p path");
    TixPrintLines(
        {"", "Options:", "  -h, --help                show this help message and exit                    ",
         "  -p PATH, --path=PATH      specify the absolute path to save the exported file", ""});
}

void PrintNetworkHelpLines(bool printOptions) {
    TixPrintLines({"  --someip-network=SOME/IP_NETWORK                                              ",
                   "                             specify SOME/IP network name                       ",
                   "  --dds-network=DDS_NETWORK                                                     ",
                   "                             specify DDS network IP                             "});
    if (printOptions) {
        TixPrintLines({"  --untypeset                print the data in untypeset string          ",
                       "  --noarr                    exclude mbuf, arrays and vectors            "});
    }
}

std::int32_t PrintExportResult(std::int32_t code, const ara::core::String& fileName) {
    TixPrintLine(code == 0 ? "[INFO]: Exported to " + fileName + " success"
                           : "[ERROR]: " + TixCommon::GetErrMsg(code));
    // Handed back unchanged so that the caller can use it as its own result.
    return code;
}

void PrintCountedNames(const std::string& heading, const std::vector<ara::core::String>& names,
                       const std::string& separator) {
    if (names.empty()) {
        TixPrintLine(heading + "None");
        return;
    }
    TixPrintLine(heading);
    // The map merges equal names and sorts them: b, a, b prints a, then b with the separator and
    // 2.
    std::map<ara::core::String, std::size_t> counts;
    for (const auto& name : names) {
        ++counts[name];
    }
    for (const auto& entry : counts) {
        TixPrintLine(entry.second > 1U ? entry.first + separator + std::to_string(entry.second)
                                       : entry.first);
    }
}

}  // namespace tools
}  // namespace tix
