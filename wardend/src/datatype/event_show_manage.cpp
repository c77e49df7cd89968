/*
 * Finds the .msg files that describe data types and error domains, keeps their JSON texts in
 * memory and answers queries from there. UpdateJsonStringList() and UpdateErrorType() read the
 * files, the user's directory before the default one, and store first the texts and then the
 * reference list that marks a name as loaded. The query callbacks read no files: they take type
 * names from the registries or the caller, copy the needed cache entries under the lock and follow
 * type references on that copy. All state sits in one process-wide object with a mutex for each
 * map, and no function holds two of them at once. The user directory has no mutex, so SetPath()
 * belongs before any concurrent use.
 */
#include "datatype/event_show_manage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "registry/event_info_manage.h"
#include "registry/method_info_manage.h"
#include "registry/registry_log.h"
#include "tix/base/name_rule.h"
#include "tix/platform/sysroot.h"
#include "tix/tixtools/utils/tix_msg_manager.h"

namespace tix {
namespace wardend {

using ara::vandu::common::jsonParser::Document;
using MsgManager = tix::tixtools::utils::TixMsgManager::TixMsgManager;

namespace {
// File names are appended directly, so the trailing slash must stay.
const char* const kDefaultMsgDir = "/etc/tixtools/msg/";

// What a directory looked like: a new, removed or renamed entry changes it.
struct DirStamp {
    // A directory that is absent keeps these defaults, so two looks at an absent directory compare
    // equal and its creation makes them differ.
    bool exists{false};
    // Device and inode reveal a different directory put in place under the same name, even if its
    // times happen to match.
    dev_t dev{0};
    ino_t ino{0};
    timespec mtime{};
    timespec ctime{};
    bool operator==(const DirStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Each mutex guards the map declared right after it. userMsgDir is either empty, meaning none was
// set, or ends in a slash.
struct DataTypeState {
    std::string userMsgDir;
    // Types whose .msg file was not found, with the directories it would lie in.
    std::mutex missingMutex;
    std::map<ara::core::String, std::vector<DirStamp>> missing;
    std::mutex dataTypeJsonMutex;
    // Keyed by type name, or by the decimal id for an error domain. A text can be empty when a
    // type was named in a list but its file was not found.
    std::map<ara::core::String, ara::core::String> dataTypeJsonMap;
    std::mutex dataTypeRefMutex;
    // A key present here means that the name is loaded, which is what HasJsonString() tests.
    std::map<ara::core::String, std::vector<ara::core::String>> dataTypeRefMap;
};

// Built on the first call; the language makes that first construction happen once even with
// several threads.
DataTypeState& State() {
    static DataTypeState state;
    return state;
}

// The set of characters SetPath() accepts. A dot is not among them, so neither ".." nor a hidden
// directory can be named.
bool PathCharAllowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '[' || c == ']' || c == '/';
}

// Resolves symbolic links and dot components to an absolute path. Gives empty text when any part
// does not exist, which is the usual result for a missing .msg file.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) {
        return std::string();
    }
    return std::string(buf);
}

// Reads dir + relative, but only when the file really lies below dir (no
// symbolic link or other trick leads out of it). Empty text otherwise.
std::string ReadBelow(const std::string& dir, const std::string& relative, std::string& path) {
    // Set before any check, because callers print it in their log lines whether or not the read
    // succeeds.
    path = dir + relative;
    const std::string root = RealPath(dir);
    const std::string resolved = RealPath(path);
    if (root.empty() || resolved.empty()) {
        return std::string();
    }
    // The slash at the end keeps a sibling out: with root "/a/msg", the file "/a/msgs/x.msg" must
    // not match. The root "/" already ends in one, and "//" would match nothing.
    const std::string prefix = root == "/" ? root : root + "/";
    if (resolved.compare(0, prefix.size(), prefix) != 0) {
        WrdnLog::Warn() << "[EventShowManage][Refused msg file outside its directory][path=" << path << "]";
        return std::string();
    }
    // Opens the resolved path that was just compared, not the one the caller gave.
    return Document::ParseFileToString(resolved);
}

// No control character in an error-domain name, and no "/" at all.
bool IsSafeDomainName(const std::string& name) {
    for (const char ch : name) {
        // The cast puts bytes from 0x80 upwards at 128 to 255, so the bytes of UTF-8 letters are
        // not mistaken for control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20U || c == 0x7FU || c == '/') {
            return false;
        }
    }
    return name != "." && name != "..";
}

// A failed stat() leaves the stamp at its defaults, so "not there" and "cannot be looked at" are
// the same here.
DirStamp StampOf(const std::string& dir) {
    DirStamp stamp;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.mtime = st.st_mtim;
        stamp.ctime = st.st_ctim;
    }
    return stamp;
}

// The directories a type's .msg file is searched in, and the ones that
// would hold it (a name may lead into a subdirectory).
std::vector<DirStamp> StampsFor(const std::string& adjustedName) {
    std::vector<std::string> dirs;
    if (!State().userMsgDir.empty()) {
        dirs.push_back(State().userMsgDir);
    }
    dirs.push_back(tix::platform::SysPath(kDefaultMsgDir));
    std::vector<DirStamp> stamps;
    // The order is fixed, user directory first, because two results are compared element by
    // element. Setting a user directory where there was none makes the list longer, so older
    // stamps no longer match.
    for (const auto& dir : dirs) {
        stamps.push_back(StampOf(dir));
        const std::string file = dir + adjustedName + ".msg";
        const std::size_t slash = file.rfind('/');
        // True only when the name itself leads into a subdirectory. For dir "/u/" and name "a/B"
        // the last slash is at 4, and 5 > 3 adds a stamp of "/u/a"; for name "B" it is at 2, and 3
        // > 3 adds nothing.
        if (slash != std::string::npos && slash + 1 > dir.size()) {
            stamps.push_back(StampOf(file.substr(0, slash)));
        }
    }
    return stamps;
}

// An entry added within the clock's last tick may not move a directory's
// time: only a time older than that is trusted to show the next change.
bool Settled(const std::vector<DirStamp>& stamps) {
    // Without a clock reading nothing counts as settled, so the miss is not remembered and the
    // next call searches again.
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    for (const auto& s : stamps) {
        // Compares whole seconds: at 100, a directory changed at 99 is too recent and one changed
        // at 98 is settled. A time in the future gives a negative difference and also counts as
        // too recent. Absent directories have no time to judge.
        if (s.exists && now.tv_sec - s.mtime.tv_sec < 2) {
            return false;
        }
    }
    return true;
}

// Puts one "?" in place of each control byte, so a refused name cannot break up a log line and
// keeps its length.
std::string Printable(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        out += (c < 0x20U || c == 0x7FU) ? '?' : static_cast<char>(c);
    }
    return out;
}
}  // namespace

// Checks the form of the path, then its characters, then whether it opens as a directory. On any
// refusal the directory set earlier stays in force and, if the caller passed `reason`, it receives
// the explanation.
bool EventShowManage::SetPath(const ara::core::String& path, std::string* reason) {
    std::string unused;
    // Gives the checks below one place to write to, so none of them has to test `reason` for null.
    std::string& why = reason != nullptr ? *reason : unused;
    if (path.empty() || path[0] != '/') {
        WrdnLog::Error() << "Msg file path name must start with /, otherwise wardend will exit";
        why = path.empty()
                  ? "Msg file path name must start with /: the path is empty."
                  : "Msg file path name must start with /: " + Printable(path) + " is a relative path.";
        return false;
    }
    const std::string refused = tix::base::FirstRefusedCharacter(path, PathCharAllowed);
    if (!refused.empty()) {
        WrdnLog::Error() << "Msg file path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /, "
                            "otherwise wardend will exit";
        why = "Msg file path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /: " + refused + " is not.";
        return false;
    }
    // Opened just to learn whether it is a directory this process can read; no entry is looked at.
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        // Saved at once, because the logging call that follows may change errno.
        const int error = errno;
        WrdnLog::Error() << "Msg file path " << path << " unexisted, so wardend exits";
        why = "Msg file path " + path + " cannot be opened: " + std::strerror(error);
        return false;
    }
    if (::closedir(dir) != 0) {
        WrdnLog::Error() << "Wardend close dir " << path << " is wrong";
        why = "Msg file path " + path + " cannot be closed: " + std::strerror(errno);
        return false;
    }
    // Stored with a slash at the end, "/data/msg" becoming "/data/msg/", since ReadBelow() and
    // StampsFor() append file names directly.
    std::string dirText = path;
    if (dirText.back() != '/') {
        dirText += '/';
    }
    State().userMsgDir = dirText;
    WrdnLog::Info() << "User set msg file path to " << dirText;
    return true;
}

// Gives the text of a type's .msg file, or empty text when the name is refused or neither
// directory yields any content. It does not touch the cache; storing is left to
// UpdateJsonStringList().
std::string EventShowManage::GetJsonString(ara::core::String typeName) {
    // Comes before the name is turned into a path, so a refused name causes no file access.
    if (!MsgManager::IsSafeTypeName(typeName)) {
        WrdnLog::Warn() << "[EventShowManage][Refused unsafe data type name][dataType=" << Printable(typeName)
                        << "]";
        return std::string();
    }
    const std::string name = MsgManager::AdjustName(typeName);
    const std::string& userDir = State().userMsgDir;
    std::string text;
    std::string path;
    if (!userDir.empty()) {
        text = ReadBelow(userDir, name + ".msg", path);
        WrdnLog::Verbose() << "Search msg from userset dir " << path << " size:" << text.size();
    }
    // An empty file in the user directory is treated like a missing one and falls through to the
    // default directory.
    if (text.empty()) {
        if (!userDir.empty()) {
            WrdnLog::Verbose() << "[EventShowManage][Wardend cannot find msg file in userset dir][dataType="
                               << name << "]";
        }
        text = ReadBelow(tix::platform::SysPath(kDefaultMsgDir), name + ".msg", path);
        WrdnLog::Verbose() << "Search msg from default dir " << path << " size:" << text.size();
        if (text.empty()) {
            WrdnLog::Warn() << "[EventShowManage][Wardend cannot find msg file in default dir][dataType="
                            << name << "]";
        }
    }
    return text;
}

// The same search order as GetJsonString(), for a ready-made relative path. The name rules are the
// caller's task, as in UpdateErrorType(); ReadBelow() still keeps the file below its directory.
std::string EventShowManage::GetJsonStringFromFile(const std::string& relativePath) {
    const std::string& userDir = State().userMsgDir;
    std::string text;
    std::string path;
    if (!userDir.empty()) {
        path = userDir + relativePath;
        WrdnLog::Verbose() << "Try to read " << path;
        text = ReadBelow(userDir, relativePath, path);
        if (text.empty()) {
            WrdnLog::Verbose() << "Read " << path << " failed";
        }
    }
    if (text.empty()) {
        const std::string dir = tix::platform::SysPath(kDefaultMsgDir);
        WrdnLog::Verbose() << "Try to search " << relativePath << " from default directory "
                           << dir + relativePath;
        text = ReadBelow(dir, relativePath, path);
        if (text.empty()) {
            WrdnLog::Warn() << "Wardend cannot find error code msg file in default dir " << relativePath;
        }
    }
    return text;
}

// Loads a type together with the types its text leads to. It does not ask HasJsonString() first,
// so calling it for a loaded type reads the files again and replaces the entries.
void EventShowManage::UpdateJsonStringList(const ara::core::String& typeName) {
    if (IsKnownMissing(typeName)) {
        return;
    }
    const bool safe = MsgManager::IsSafeTypeName(typeName);
    // Taken before the files are read, to be compared with a second look afterwards. An unsafe
    // name gets no stamps, as it is not turned into a path here.
    const std::vector<DirStamp> before =
        safe ? StampsFor(MsgManager::AdjustName(typeName)) : std::vector<DirStamp>{};
    const std::string json = GetJsonString(typeName);
    std::vector<std::string> list;
    MsgManager manager(kDefaultMsgDir, State().userMsgDir);
    manager.UpdateJsonStringList(json, list);
    if (list.empty()) {
        // A miss is remembered only if no text was found, the directories were settled, and they
        // look the same after the search as before. A file added during the search changes the
        // stamps, so it is not hidden by a stale entry. Text that was found but gave no list is
        // not recorded as missing.
        if (json.empty() && safe && Settled(before) &&
            StampsFor(MsgManager::AdjustName(typeName)) == before) {
            std::lock_guard<std::mutex> lock(State().missingMutex);
            State().missing[typeName] = before;
        }
        return;
    }
    // The closure may name a type many times; its file is read once. The
    // texts are read before the cache lock is taken, so queries never wait
    // for the file system.
    std::map<ara::core::String, ara::core::String> texts;
    for (const auto& name : list) {
        if (texts.count(name) == 0) {
            texts.emplace(name, GetJsonString(name));
        }
    }
    {
        std::lock_guard<std::mutex> lock(State().dataTypeJsonMutex);
        for (auto& item : texts) {
            State().dataTypeJsonMap[item.first] = std::move(item.second);
        }
    }
    // Published last: once a type counts as loaded, its texts are there.
    std::lock_guard<std::mutex> lock(State().dataTypeRefMutex);
    // A plain assignment, so the list from the latest load replaces an earlier one.
    State().dataTypeRefMap[typeName] = std::vector<ara::core::String>(list.begin(), list.end());
}

// Looks at the reference map and not at the text map, because the reference map is written last in
// a load.
bool EventShowManage::HasJsonString(const ara::core::String& typeName) {
    std::lock_guard<std::mutex> lock(State().dataTypeRefMutex);
    return State().dataTypeRefMap.count(typeName) != 0;
}

// Saves a repeated file search for a type that was not found, at the cost of a few stat() calls.
// Once a stamp differs, the entry is dropped and the caller searches again.
bool EventShowManage::IsKnownMissing(const ara::core::String& typeName) {
    std::lock_guard<std::mutex> lock(State().missingMutex);
    const auto it = State().missing.find(typeName);
    if (it == State().missing.end()) {
        return false;
    }
    // Stored names have passed IsSafeTypeName(), so AdjustName() sees no refused name here. The
    // lock is held during these stat() calls.
    if (StampsFor(MsgManager::AdjustName(typeName)) == it->second) {
        return true;
    }
    State().missing.erase(it);
    return false;
}

// For id 5 and name "net" it reads "errors/error_domain-5-net.msg" and stores the text under "5".
// If the name is refused or the file is not found, an entry from an earlier call stays as it is.
void EventShowManage::UpdateErrorType(const ErrorDomainInfo& errorDomain) {
    const std::string key = std::to_string(errorDomain.id);
    const std::string relative = "errors/error_domain-" + key + "-" + errorDomain.name + ".msg";
    if (!IsSafeDomainName(errorDomain.name)) {
        WrdnLog::Warn() << "[EventShowManage] UpdateErrorType, refused error domain name:"
                        << Printable(relative);
        return;
    }
    const std::string text = GetJsonStringFromFile(relative);
    if (text.empty()) {
        WrdnLog::Verbose() << "[EventShowManage] UpdateErrorType, can't find file:" << relative;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(State().dataTypeJsonMutex);
        State().dataTypeJsonMap[key] = text;
    }
    std::lock_guard<std::mutex> lock(State().dataTypeRefMutex);
    // The list holds just the key itself, which is enough for HasJsonString("5") to report the
    // domain as loaded.
    State().dataTypeRefMap[key] = std::vector<ara::core::String>{key};
}

// An absent member and one that is not a string both give empty text, so callers need no separate
// type check.
std::string EventShowManage::GetJsonMember(const ara::core::String& key, const Document& document) {
    if (!document.HasMember(key)) {
        return std::string();
    }
    Document member = document[key];
    return member.IsString() ? member.GetString() : std::string();
}

// Tells whether a text merely points to another type, and to which. Text that does not parse gives
// two empty strings, which callers treat as the end of a chain.
std::pair<std::string, std::string> EventShowManage::GetEventMessageTypeAndName(
    const ara::core::String& json) {
    Document document;
    if (!document.ParseStringToDocument(json)) {
        return {};
    }
    std::string type = GetJsonMember("Type", document);
    std::string definition = type == "TYPE_REFERENCE" ? GetJsonMember("Definition", document) : std::string();
    return {type, definition};
}

// Follows references until a text is not a TYPE_REFERENCE. If A refers to B and B is a structure,
// the answer for A is B's text; if B is not in the map, it is A's own text. A first name that is
// not in the map gives empty text.
std::string EventShowManage::GetDataTypeJsonString(
    const ara::core::String& typeName, const std::map<ara::core::String, ara::core::String>& jsonMap) {
    std::string current = typeName;
    std::string result;
    std::set<std::string> visited;
    while (true) {
        auto it = jsonMap.find(current);
        if (it == jsonMap.end()) {
            WrdnLog::Warn() << "Wardend can't find data type message " << current;
            return result;
        }
        result = it->second;
        // Entered before the reference is examined, so a type that refers to itself is caught on
        // the first round.
        visited.insert(current);
        const auto typeAndName = GetEventMessageTypeAndName(result);
        if (typeAndName.first != "TYPE_REFERENCE") {
            return result;
        }
        // A reference back to a type on the chain, or a chain deeper than
        // the limit, ends with the text reached so far.
        if (visited.count(typeAndName.second) != 0 || visited.size() >= kMaxReferenceDepth) {
            WrdnLog::Warn() << "Wardend stops following data type references at " << current;
            return result;
        }
        current = typeAndName.second;
    }
}

std::map<ara::core::String, ara::core::String> EventShowManage::ChainOf(const ara::core::String& typeName) {
    // Copies only the entries that the resolution of typeName reads, which
    // gives the same answer as resolving on a copy of the whole cache.
    std::map<ara::core::String, ara::core::String> chain;
    std::lock_guard<std::mutex> lock(State().dataTypeJsonMutex);
    const auto& cache = State().dataTypeJsonMap;
    std::string current = typeName;
    // The limit matches the one in GetDataTypeJsonString(). With a smaller one here, the resolver
    // would run out of entries early and answer with a text from the middle of the chain.
    while (chain.size() < kMaxReferenceDepth) {
        auto it = cache.find(current);
        // A name already copied means the references form a ring; the resolver finds the same ring
        // in the copy and stops there.
        if (it == cache.end() || chain.count(current) != 0) {
            break;
        }
        chain.emplace(current, it->second);
        const auto typeAndName = GetEventMessageTypeAndName(it->second);
        if (typeAndName.first != "TYPE_REFERENCE") {
            break;
        }
        current = typeAndName.second;
    }
    return chain;
}

// The three places are the data type name, the publisher and "ON" or "OFF". For an unknown event
// all three stay empty, so "OFF" is told only of an event that was found.
std::vector<std::string> EventShowManage::QueryDataTypeShortName(const QueryDataTypeIndex& index) {
    std::vector<std::string> names(3);
    auto event = EventInfoManage::GetInstance().GetEventInfoWithPubSub(index);
    if (event.has_value()) {
        names[0] = event->eventRegisterInfo.dataType;
        names[1] = event->pub;
        names[2] = event->isPubOnline ? "ON" : "OFF";
    }
    return names;
}

std::vector<std::string> EventShowManage::QueryEventTypeCallback(const QueryDataTypeIndex& index) {
    WrdnLog::Info() << "Wardend query event type";
    std::vector<std::string> names = QueryDataTypeShortName(index);
    // Replaces the type name by its resolved text; the other two places pass through unchanged.
    // The cache lock is already free when the references are followed.
    names[0] = GetDataTypeJsonString(names[0], ChainOf(names[0]));
    return names;
}

// isFound is set only when the registry has the method, which lets a caller tell an unknown method
// from one without arguments.
MethodDatatypeInfo EventShowManage::QueryMethodDataTypeShortName(const QueryDataTypeIndex& index) {
    MethodDatatypeInfo info;
    auto method = MethodInfoManage::GetInstance().GetMethodInfoWithPubSub(index);
    if (method.has_value()) {
        info.requestDatatypes = method->methodRegisterInfo.requestArgs;
        info.replyDatatypes = method->methodRegisterInfo.responseArgs;
        info.isFound = true;
    }
    return info;
}

MethodDatatypeInfo EventShowManage::QueryMethodTypeCallback(const QueryDataTypeIndex& index) {
    WrdnLog::Info() << "Wardend query method type";
    const MethodDatatypeInfo names = QueryMethodDataTypeShortName(index);
    MethodDatatypeInfo answer;
    answer.isFound = names.isFound;
    // Adds one text for each argument, in order and even when it is empty, so position n in the
    // answer still belongs to argument n.
    for (const auto& name : names.requestDatatypes) {
        answer.requestDatatypes.push_back(GetDataTypeJsonString(name, ChainOf(name)));
    }
    WrdnLog::Verbose() << "Wardend begin to load replyDatatypes";
    for (const auto& name : names.replyDatatypes) {
        answer.replyDatatypes.push_back(GetDataTypeJsonString(name, ChainOf(name)));
    }
    return answer;
}

// A type that was not loaded gives an empty answer; no file search is started from here.
std::string EventShowManage::QueryDataTypeCallback(const ara::core::String& typeName) {
    WrdnLog::Info() << "Wardend query datatype";
    std::string answer = GetDataTypeJsonString(typeName, ChainOf(typeName));
    WrdnLog::Verbose() << "Datatype " << typeName << " size:" << answer.size();
    return answer;
}

// Returns a copy made while the lock is held, so later loads do not change it. Error-domain texts
// are included under their ids.
std::map<ara::core::String, ara::core::String> EventShowManage::QueryAllDataTypeCallback() {
    WrdnLog::Info() << "Wardend query all datatype";
    std::lock_guard<std::mutex> lock(State().dataTypeJsonMutex);
    WrdnLog::Verbose() << "Wardend all datatype size is " << State().dataTypeJsonMap.size();
    return State().dataTypeJsonMap;
}

std::map<ara::core::String, std::vector<ara::core::String>> EventShowManage::QueryDataTypeRefListCallback() {
    WrdnLog::Info() << "Wardend query referenced datatype list";
    std::lock_guard<std::mutex> lock(State().dataTypeRefMutex);
    return State().dataTypeRefMap;
}

// Clears the loaded marks before the texts, the reverse of loading, so a name does not count as
// loaded after its text is gone.
void EventShowManage::ResetForTest() {
    {
        std::lock_guard<std::mutex> lock(State().missingMutex);
        State().missing.clear();
    }
    {
        std::lock_guard<std::mutex> lock(State().dataTypeRefMutex);
        State().dataTypeRefMap.clear();
    }
    std::lock_guard<std::mutex> lock(State().dataTypeJsonMutex);
    State().dataTypeJsonMap.clear();
    State().userMsgDir.clear();
}

std::string EventShowManage::UserMsgDirForTest() {
    return State().userMsgDir;
}

}  // namespace wardend
}  // namespace tix
