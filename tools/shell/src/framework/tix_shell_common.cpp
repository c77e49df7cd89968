/*
 * Checks the network, id and name arguments of the shell commands and prints data types as
 * indented trees. The Extract functions validate a value and set the output on success, some
 * falling back to an environment variable. For a type tree, PrintDataTypeDetail starts
 * PrintComplexStruct, which fetches the elements of a type and hands them to the printer of its
 * category; that printer calls back for nested complex types. The recursion shares a per-thread
 * path of type names, which stops cycles and excessive depth.
 */
#include "tix/shell/tix_shell_common.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <regex>

#include "tix/shell/tix_command.h"
#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/tix_common.h"

namespace tix {

namespace {

constexpr std::size_t kMaxNameLength = 5000;
const char* const kDdsNetPattern = "(\\d{1,3}(\\.\\d{1,3}){3})";
// Each of the four parts is limited to 0 to 255.
const char* const kIpv4Pattern = "^((25[0-5]|2[0-4]\\d|[01]?\\d\\d?)\\.){3}(25[0-5]|2[0-4]\\d|[01]?\\d\\d?)$";
// Needs all eight groups written out; the shortened "::" form does not match.
const char* const kIpv6Pattern = "^([\\da-fA-F]{1,4}:){7}[\\da-fA-F]{1,4}$";

// True for an empty string as well, so callers that treat empty differently must test for it
// themselves.
bool AllDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The one element of an array or a vector, or nullptr where nothing is
// printed (the no-output level, or not exactly one element).
const DataTypeReturnValue* OnlyElement(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    // The pointer is into the caller's vector and valid as long as that is unchanged.
    return level == TixShellCommon::kNoOutputLevel || elements.size() != 1 ? nullptr : &elements.front();
}

// The whole value matches the pattern; a pattern error is printed with the
// given prefix and counts as no match.
bool WholeMatch(const char* pattern, const std::string& value, const std::string& errorPrefix, bool& failed) {
    // Tells a broken pattern from a plain mismatch, so that callers do not print a second error on
    // top of the one printed here.
    failed = false;
    try {
        const std::regex re(pattern, std::regex::ECMAScript);
        return std::regex_match(value, re);
    } catch (const std::regex_error& e) {
        // Closes the bracket that errorPrefix leaves open.
        TixPrintLine(errorPrefix + e.what() + ")!");
        failed = true;
        return false;
    }
}

bool CheckDdsNet(const std::string& value, const std::string& what, const std::string& regexWhat) {
    bool failed = false;
    if (WholeMatch(kDdsNetPattern, value, "[ERROR]: Regex_match failed, " + regexWhat + " regex is error(",
                   failed)) {
        return true;
    }
    if (!failed) {
        TixPrintLine("[ERROR]: " + what + " " + value + " is irregular!");
    }
    return false;
}

bool CheckSomeipNet(const std::string& value, const std::string& what) {
    if (CheckSomeipNetName(value)) {
        return true;
    }
    // The value failed the character check, so it may hold control bytes and is escaped before
    // printing.
    TixPrintLine("[ERROR]: " + what + " " + TixEscapeNonPrintable(value) + " is irregular!");
    return false;
}

// An option value other than empty or the flag marker goes through checkCmd,
// else the set environment variable through checkEnv.
bool ExtractNet(const std::string& value, const char* variable, bool (*checkCmd)(const std::string&),
                bool (*checkEnv)(const std::string&), std::string& out) {
    // The option wins over the environment, and a bad option value fails instead of falling back
    // to it.
    if (!value.empty() && value != TixCommand::kFlagGiven) {
        if (!checkCmd(value)) {
            return false;
        }
        out = value;
        return true;
    }
    const char* env = std::getenv(variable);
    if (env == nullptr) {
        // With neither source given this is still a success, and out keeps what the caller had in
        // it.
        return true;
    }
    // A variable that is set but empty is checked too: the DDS pattern refuses it, while the
    // SOME/IP check accepts it.
    if (!checkEnv(env)) {
        return false;
    }
    out = env;
    return true;
}

// The mutex and the fetcher are built on first use, so they also work when called while other
// static objects are being set up.
std::mutex& FetcherMutex() {
    static std::mutex m;
    return m;
}

TixShellCommon::TypeFetcher& Fetcher() {
    static TixShellCommon::TypeFetcher f;
    return f;
}

std::int32_t FetchType(const std::string& name, std::vector<DataTypeReturnValue>& out) {
    TixShellCommon::TypeFetcher f;
    {
        std::lock_guard<std::mutex> lock(FetcherMutex());
        // Copies the fetcher under the lock and calls it without, so a slow fetch blocks nobody
        // and a fetcher may itself call SetTypeFetcher without a deadlock.
        f = Fetcher();
    }
    return f ? f(name, out) : TixCommon::QueryDataTypeInfo(name, out);
}

// Types on the path from the printed root to the node being printed.
thread_local std::vector<std::string> t_typePath;

void PrintAt(std::int32_t level, const std::string& text) {
    if (!TixShellCommon::PrintSpace(level)) {
        return;
    }
    std::cout << text << std::endl;
}

bool IsTrue(const std::string& s) {
    return s == "true";
}

// The contents of a complex element, as a nested request.
void PrintElementContents(const DataTypeReturnValue& e, bool header, std::int32_t level) {
    TixShellCommon::PrintComplexStruct({e.typeName, e.kind, e.name, header, false}, level);
}

}  // namespace

// These names must match the branches in PrintComplexStruct. A category added here alone would
// print no elements, and one added there alone would not be followed when nested.
bool TixShellCommon::IsCategory(const String& name) {
    return name == "structure" || name == "vector" || name == "array" || name == "associative_map" ||
           name == "enumeration" || name == "variant";
}

// An empty function brings back the default query through TixCommon.
void TixShellCommon::SetTypeFetcher(TypeFetcher fetcher) {
    std::lock_guard<std::mutex> lock(FetcherMutex());
    Fetcher() = std::move(fetcher);
}

bool TixShellCommon::CheckCmdDdsNet(const String& value) {
    return CheckDdsNet(value, "DDS network IP format", "DDS network");
}

bool TixShellCommon::CheckEnvDdsNet(const String& value) {
    return CheckDdsNet(value, "ENV TIXTOOLS_DDS_NETWORK IP format", "DDS ENV network");
}

bool CheckSomeipNetName(const ara::core::String& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // isalnum needs a non-negative argument, hence the unsigned char, and the 0x80 test keeps
        // letters of other locales out. An empty name passes, as there is no character to refuse.
        return (u < 0x80 && std::isalnum(u) != 0) || c == '*' || c == '[' || c == ']' || c == '_' || c == '/';
    });
}

bool CheckCmdSomeipNet(const ara::core::String& value) {
    return CheckSomeipNet(value, "SOME/IP network format");
}

bool CheckEnvSomeipNet(const ara::core::String& value) {
    return CheckSomeipNet(value, "ENV TIXTOOLS_SOMEIP_NETWORK format");
}

bool ExtractSomeipNet(const ara::core::String& value, ara::core::String& out) {
    return ExtractNet(value, "TIXTOOLS_SOMEIP_NETWORK", &CheckCmdSomeipNet, &CheckEnvSomeipNet, out);
}

bool ExtractDdsNet(const ara::core::String& value, ara::core::String& out) {
    return ExtractNet(value, "TIXTOOLS_DDS_NETWORK", &TixShellCommon::CheckCmdDdsNet,
                      &TixShellCommon::CheckEnvDdsNet, out);
}

bool TixShellCommon::ExtractUuid(const String& value, String& out) {
    if (!AllDigits(value)) {
        TixPrintLine("[ERROR]: Uuid must be an integer.");
        return false;
    }
    out = value;
    return true;
}

bool TixShellCommon::IsValidNumber(const String& value) {
    return AllDigits(value);
}

bool TixShellCommon::ExtractNetworkIP(const String& value, String& out) {
    if (value.empty()) {
        out.clear();
        return true;
    }
    const std::string prefix = "[ERROR]: Regex_match failed, extract params error(";
    bool failed = false;
    // The IPv6 pattern is tried after a plain IPv4 mismatch, not after a pattern error, which has
    // already been reported.
    if (WholeMatch(kIpv4Pattern, value, prefix, failed) ||
        (!failed && WholeMatch(kIpv6Pattern, value, prefix, failed))) {
        out = value;
        return true;
    }
    if (!failed) {
        TixPrintLine("[ERROR]: Network IP is invalid.");
    }
    return false;
}

bool TixShellCommon::ExtractDomainId(const String& value, std::uint16_t& out) {
    const std::string error = "[ERROR]: Domain id must be an integer [0 63].";
    if (!AllDigits(value)) {
        TixPrintLine(error);
        return false;
    }
    if (value.empty()) {
        // 1000 lies outside 0 to 63, so an empty value stays distinct from the ids a user can
        // give.
        out = 1000;
        return true;
    }
    std::uint32_t n = 0;
    for (const char c : value) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps n below 64, so a very long number cannot overflow. "063"
        // runs 0, 6, 63 and passes; "64" runs 6, 64 and is refused.
        if (n >= 64) {
            TixPrintLine(error);
            return false;
        }
    }
    out = static_cast<std::uint16_t>(n);
    return true;
}

bool TixShellCommon::CheckNameFormat(const String& name, const String& label) {
    // The empty test has to come first, as name[0] is read right after it.
    if (name.empty() || name[0] != '/') {
        TixPrintLine("[ERROR]: " + label + " must be start with /");
        TixPrintLine("[ERROR]: " + label + ": " + name);
        return false;
    }
    if (name.size() > kMaxNameLength) {
        TixPrintLine("[ERROR]: Length of " + name + " is more than " + std::to_string(kMaxNameLength));
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) != 0 && u < 0x80) && c != '_' && c != '[' && c != ']' && c != '/' && c != '*') {
            TixPrintLine("[ERROR]: " + label + " must be a string of [ a-z 0-9 A-Z _ [ ] / * ]");
            TixPrintLine("[ERROR]: " + label + ": " + name);
            return false;
        }
    }
    return true;
}

void TixShellCommon::PrintDataTypeDetail(const String& typeName, const String& category,
                                         const bool& isOptional) {
    if (IsCategory(category)) {
        PrintComplexStruct({typeName, category, "", true, isOptional}, 0);
        return;
    }
    // A type outside the complex categories has no elements to show and is printed without a
    // fetch.
    TixPrintLine(category + (isOptional ? "(optional)" : "") + " " + typeName);
}

void TixShellCommon::PrintComplexStruct(const PrintStructHelperInfo& request, std::int32_t level) {
    if (level == kNoOutputLevel) {
        return;
    }
    // A type inside itself, or nesting past the limit: marked, not followed.
    const bool repeated =
        std::find(t_typePath.begin(), t_typePath.end(), request.typeName) != t_typePath.end();
    // Without this a type that contains itself would recurse without end. If A holds a vector type
    // V whose elements are A, the path is A, V when A comes up again, and it is printed as "A
    // (recursive)".
    if (repeated || t_typePath.size() >= kMaxTypeDepth) {
        PrintAt(level, request.typeName + (repeated ? " (recursive)" : " (nested too deep)"));
        return;
    }
    std::vector<DataTypeReturnValue> elements;
    (void)FetchType(request.typeName, elements);
    // The fetch result is ignored because the elements decide: without them not even the header is
    // printed.
    if (elements.empty()) {
        return;
    }
    // A named member gets no header here, since PrintStruct has already printed its kind and name.
    // Where a header is printed, the contents move one level in.
    if (request.memberName.empty() && request.printHeader) {
        PrintAt(level, request.category + (request.isOptional ? "(optional)" : "") + " " + request.typeName);
        ++level;
    }
    t_typePath.push_back(request.typeName);
    const String& c = request.category;
    if (c == "structure") {
        PrintStruct(elements, level);
    } else if (c == "vector") {
        PrintVector(elements, level);
    } else if (c == "array") {
        PrintArray(elements, level);
    } else if (c == "associative_map") {
        PrintMap(elements, level);
    } else if (c == "enumeration") {
        PrintEnum(elements, level);
    } else if (c == "variant") {
        PrintVariant(elements, level);
    }
    // Taken off again so that a later sibling of the same type is printed in full and not marked
    // as recursive. The returns above come before the push, so the two stay paired.
    t_typePath.pop_back();
}

// Writes two spaces per level and leaves the line open for the caller's text. False tells the
// caller to print nothing.
bool TixShellCommon::PrintSpace(std::int32_t level) {
    if (level == kNoOutputLevel) {
        return false;
    }
    for (std::int32_t i = 0; i < level; ++i) {
        std::cout << "  ";
    }
    return true;
}

void TixShellCommon::PrintStruct(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    if (level == kNoOutputLevel) {
        return;
    }
    // Two passes put the constants before the members, whatever their order in the fetched list.
    for (const auto& e : elements) {
        if (IsTrue(e.isConstant)) {
            PrintAt(level, e.kind + " " + e.name + "=" + e.value);
        }
    }
    for (const auto& e : elements) {
        if (IsTrue(e.isConstant)) {
            continue;
        }
        PrintAt(level, e.kind + (IsTrue(e.isOptional) ? "(optional)" : "") + " : " + e.name);
        if (IsCategory(e.kind)) {
            PrintElementContents(e, true, level + 1);
        }
    }
}

void TixShellCommon::PrintArray(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    const DataTypeReturnValue* e = OnlyElement(elements, level);
    if (e == nullptr) {
        return;
    }
    PrintAt(level, e->kind + "[" + e->value + "] " + e->typeName);
    if (IsCategory(e->kind)) {
        // No header, because the line above already names the element type.
        PrintElementContents(*e, false, level + 1);
    }
}

void TixShellCommon::PrintVector(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    const DataTypeReturnValue* e = OnlyElement(elements, level);
    if (e == nullptr) {
        return;
    }
    if (IsCategory(e->kind)) {
        PrintElementContents(*e, true, level + 1);
    } else {
        PrintAt(level, e->kind);
    }
}

void TixShellCommon::PrintMap(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    // Expects exactly two elements, the key first and the value second, matching the order of the
    // labels.
    if (level == kNoOutputLevel || elements.size() != 2) {
        return;
    }
    const char* const labels[] = {"key   : ", "value : "};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& e = elements[i];
        PrintAt(level, labels[i] + e.kind);
        if (IsCategory(e.kind)) {
            PrintElementContents(e, true, level + 1);
        }
    }
}

void TixShellCommon::PrintEnum(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    if (level == kNoOutputLevel || elements.empty()) {
        return;
    }
    // The kind is taken from the first element and printed once as the heading; the enumerators
    // follow at the same level, as "name = value" or the bare name if the value is empty.
    PrintAt(level, elements.front().kind);
    for (const auto& e : elements) {
        PrintAt(level, e.name + (e.value.empty() ? "" : " = " + e.value));
    }
}

void TixShellCommon::PrintVariant(const std::vector<DataTypeReturnValue>& elements, std::int32_t level) {
    if (level == kNoOutputLevel) {
        return;
    }
    for (const auto& e : elements) {
        if (IsCategory(e.kind)) {
            // Alternatives stay on the current level, as no line of their own is printed above
            // them here.
            PrintElementContents(e, true, level);
        } else {
            PrintAt(level, e.kind);
        }
    }
}

}  // namespace tix
