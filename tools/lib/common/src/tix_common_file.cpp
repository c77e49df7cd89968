// Paths, export files, disk space, shared-memory owner and the tools' error texts.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "tix/base/atomic_file.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {

namespace {

constexpr std::size_t kMaxFileNameLength = 256U;

// The name of a user or group id from its database entry (lookup is
// getpwuid_r or getgrgid_r), or the number when there is none.
template <typename Entry, typename Id, typename Lookup>
std::string NameOf(Id id, Lookup lookup, char* Entry::*name) {
    // The strings of the entry lie in this buffer, so the name is copied into the returned string
    // before the buffer goes away. An entry too large for it makes the lookup fail, and the number
    // is returned.
    std::vector<char> buf(16384);
    Entry entry{};
    Entry* found = nullptr;
    if (lookup(id, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        return found->*name;
    }
    return std::to_string(id);
}

// The codes returned by CheckPathName, GetExportFilePath and SaveDataToDisk are keys here. A new
// code needs an entry, or GetErrMsg answers "Unknown error". The static inside the function makes
// the table usable even from other static initialisers.
const std::map<std::int32_t, TixCommon::String>& ErrorTable() {
    static const std::map<std::int32_t, TixCommon::String> table{
        {0, "Success"},
        {-1, "Export failed"},
        {-2,
         "File name cannot exceed 256 characters and can only contain the following characters: a-z, 0-9, "
         "A-Z, -, _, "
         "@, #, ."},
        {-3, "Path name must be a string of a-z, 0-9, A-Z, -, _, [, ], /"},
        {-4, "The same file exists in the current path"},
        {-5, "The same active file exists"},
        {-6, "Failed to create the file"},
        {-7, "Failed to write file data"},
        {-8, "Failed to rename the file"},
        {-9, "Failed to query messages from the wardend"},
        {-10, "Path name must be start with /"},
        {-11, "Failed to create the path"},
    };
    return table;
}
// Built when the library is loaded.
const bool kErrorTableBuilt = !ErrorTable().empty();

bool IsAlnum(char c) {
    // The character functions are undefined for negative values, which a plain char may hold for
    // bytes above 127.
    const auto u = static_cast<unsigned char>(c);
    return std::isalpha(u) != 0 || std::isdigit(u) != 0;
}

std::string Realpath(const std::string& path) {
    // With a null second argument realpath allocates the result itself, so it has to be released
    // with free once it is copied. An empty string tells callers that the path could not be
    // resolved, for instance because it does not exist.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return "";
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

TixCommon::String TixCommon::GetRealPath(const String& path) {
    return Realpath(path);
}

TixCommon::String TixCommon::GetFolderPath(const String& path) {
    const auto pos = path.rfind(PATH_SPILTER);
    if (pos == String::npos) {
        return GetRealPath(".");
    }
    // The separator stays in the part that is resolved, so "/x" resolves "/" and not an empty
    // path.
    return GetRealPath(path.substr(0, pos + 1));
}

TixCommon::String TixCommon::GetFileName(const String& path) {
    const auto pos = path.rfind(PATH_SPILTER);
    return pos == String::npos ? path : path.substr(pos + 1);
}

// Also serves a file that is still to be created: realpath fails for it, so its folder is resolved
// and the name put back. With a plain directory /data, "/data/new.txt" gives "/data", the
// separator and "new.txt".
TixCommon::String TixCommon::GetCanonicalPath(const String& path) {
    String real = GetRealPath(path);
    if (!real.empty()) {
        return real;
    }
    return GetFolderPath(path) + PATH_SPILTER + GetFileName(path);
}

bool TixCommon::CheckFreeSpace(const String& path, std::uint64_t needed) {
    TixLog::Verbose() << "Checking free space of '" << path << "'";
    struct statvfs st {};
    // A path whose filesystem cannot be queried is reported like one without enough room; only the
    // log tells them apart.
    if (statvfs(path.c_str(), &st) != 0) {
        TixLog::Error() << "Failed to access filesystem info of '" << path << "'";
        return false;
    }
    const std::uint64_t available =
        static_cast<std::uint64_t>(st.f_bsize) * static_cast<std::uint64_t>(st.f_bavail);
    return available >= needed;
}

std::string TixCommon::Uid2Name(std::uint32_t uid) {
    // The member pointer tells NameOf which field of the entry holds the name, so users and groups
    // share one lookup.
    return NameOf<passwd>(static_cast<uid_t>(uid), getpwuid_r, &passwd::pw_name);
}

std::string TixCommon::Gid2Name(std::uint32_t gid) {
    return NameOf<group>(static_cast<gid_t>(gid), getgrgid_r, &group::gr_name);
}

// The owner comes from the parsed configuration. On a wrong format both strings are left as they
// were.
bool TixCommon::ParseResourceJson(std::string& user, std::string& group) {
    ara::vandu::common::tixConfigParser::TixConfigParser parser;
    if (!parser.IsValid()) {
        TixLog::Warn() << "tix.json format is wrong.";
        return false;
    }
    const auto owner = parser.GetTixShmFileOwner();
    user = owner.user;
    group = owner.group;
    return true;
}

tix::cm::type::ResourceAttr TixCommon::GetUserInfo() {
    std::string user;
    std::string group;
    // An ordinary user gets the names of its own user and group. Only root takes the owner from
    // the configuration, and if that cannot be read both names stay empty.
    if (getuid() != 0) {
        user = Uid2Name(getuid());
        group = Gid2Name(getgid());
        TixLog::Verbose() << "User is not root. Change to user:" << user << " group:" << group;
    } else {
        if (!ParseResourceJson(user, group)) {
            TixLog::Warn() << "FileOwner is set to null.";
        }
        TixLog::Verbose() << "User is is root. Change to user:" << user << " group:" << group;
    }
    return tix::cm::type::ResourceAttr(tix::cm::type::FileOwner{user, group});
}

bool TixCommon::CheckPathForSecurity(const std::string& path) {
    static const char kForbidden[] = "|;&$<>`\\'~\"{}()*?!\n";
    // The count leaves out the zero that ends the array, so only the listed characters are
    // searched for.
    return path.find_first_of(kForbidden, 0, sizeof(kForbidden) - 1) == std::string::npos;
}

// The dot is not among these characters, so a path that passes CheckPathName cannot contain "." or
// ".." components.
bool TixCommon::IsPathNameChar(char c) {
    return IsAlnum(c) || c == '-' || c == '[' || c == ']' || c == '_' || c == PATH_SPILTER;
}

// Returns 0, or a code for GetErrMsg: -10 for a path that is empty or not absolute, -3 for a
// character that is not allowed. checkedPath is written only on success and then ends with a
// separator, which GetExportFilePath relies on when it splits off the last component.
std::int32_t TixCommon::CheckPathName(const String& path, String& checkedPath) {
    if (path.empty() || path.front() != PATH_SPILTER) {
        return -10;
    }
    for (char c : path) {
        if (!IsPathNameChar(c)) {
            return -3;
        }
    }
    checkedPath = path;
    if (checkedPath.back() != PATH_SPILTER) {
        checkedPath += PATH_SPILTER;
    }
    return 0;
}

// The separator is not an accepted character, so the name stays one component and cannot lead into
// another directory.
bool TixCommon::CheckOutputName(const String& name) {
    if (name.empty() || name.size() > kMaxFileNameLength) {
        return false;
    }
    // "." and ".." name directories, not files.
    if (name.find_first_not_of('.') == String::npos) {
        return false;
    }
    for (char c : name) {
        if (!IsAlnum(c) && c != '#' && c != '-' && c != '.' && c != '@' && c != '_') {
            return false;
        }
    }
    return true;
}

// Checks the name, resolves or creates the directory and joins both. fullPath is set only when 0
// is returned; the file itself is neither created nor looked for here.
std::int32_t TixCommon::GetExportFilePath(const String& fileName, const String& path, String& fullPath) {
    if (!CheckOutputName(fileName)) {
        TixLog::Error() << "[Export][File name is invalid][filename=" << fileName << "]";
        return -2;
    }
    String exportDir;
    if (path.empty()) {
        // Without a path the export goes to the current directory.
        exportDir = "./";
    } else {
        String normalized;
        std::int32_t code = CheckPathName(path, normalized);
        if (code == 0) {
            // An empty result here usually means that the directory does not exist yet, which
            // leads to the attempt to create it.
            exportDir = GetRealPath(normalized);
            if (exportDir.empty()) {
                // Only the last component may be missing; it is created.
                const auto pos = normalized.rfind(PATH_SPILTER, normalized.size() - 2);
                // For "/data/a/new/" the search starts at index 10, before the final separator,
                // and finds index 7, so the parent is "/data/a" and the last part "/new/". For
                // "/new/" it finds 0.
                if (pos == 0 || pos == String::npos) {
                    // Directly under the root: nothing is created there.
                    code = -11;
                } else {
                    const String parent = normalized.substr(0, pos);
                    const String last = normalized.substr(pos);
                    const String realParent = GetRealPath(parent);
                    if (realParent.empty()) {
                        TixLog::Error() << "[Export][Parent path is not exist][parentPath=" << parent << "]";
                        code = -11;
                    } else {
                        // The last part still has its leading separator, so the two can be joined
                        // directly.
                        exportDir = realParent + last;
                        // The mode is narrowed by the process's umask. A single mkdir creates one
                        // level only, which is why the parent had to resolve first.
                        if (mkdir(exportDir.c_str(), 0777) != 0) {
                            TixLog::Error() << "[Export][Create path failed][path=" << exportDir
                                            << ", errno=" << errno << "]";
                            code = -11;
                        }
                    }
                }
            }
        }
        if (code != 0) {
            TixLog::Error() << "[Export][File path is invalid][path=" << path << "]";
            return code;
        }
    }
    fullPath = exportDir;
    // A resolved directory normally has no separator at its end, while "./", the root and a newly
    // created path do.
    if (fullPath.back() != PATH_SPILTER) {
        fullPath += PATH_SPILTER;
    }
    fullPath += fileName;
    return 0;
}

bool TixCommon::IsPathExist(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Writes data to a temporary file that becomes the final one at Commit, so an unfinished export
// does not appear under the final name. Returns 0 or a code for GetErrMsg: -5, -7, -4 or -8.
std::int32_t TixCommon::SaveDataToDisk(const std::string& file, const std::string& data, unsigned mode) {
    // Open receives only the final name and the mode, so this suffix has to agree with the one
    // AtomicFile uses; otherwise the early check and the log lines speak of another file.
    const std::string temporary = file + ".active";
    struct stat st {};
    auto activeExists = [&] {
        TixLog::Error() << "[SaveDataToDisk][Saved active file is exist][path=" << temporary << "]";
        return -5;
    };
    auto writeFailed = [&] {
        TixLog::Error() << "[SaveDataToDisk][Save data to file failed][path=" << temporary << "]";
        return -7;
    };
    // lstat does not follow links, so even a link that points nowhere counts as an existing
    // temporary.
    if (lstat(temporary.c_str(), &st) == 0) {
        return activeExists();
    }
    if (!CheckPathForSecurity(temporary)) {
        TixLog::Error() << "[SaveDataToFile][Check path char failed][path=" << temporary << "]";
        return writeFailed();
    }
    // Never follows a link planted at the temporary name, never reuses a file,
    // never replaces an existing one; a failure removes only our temporary.
    base::AtomicFileOptions options;
    options.mode = static_cast<mode_t>(mode);
    base::AtomicFile out;
    switch (out.Open(file, options)) {
        case base::AtomicFileStatus::kOk:
            break;
        // The temporary may appear between the lstat above and Open, so this case gives the same
        // -5.
        case base::AtomicFileStatus::kTempExists:
            return activeExists();
        default:
            TixLog::Error() << "[SaveDataToFile][Open dir failed][path=" << temporary << ", errno=" << errno
                            << "]";
            return writeFailed();
    }
    if (!out.Write(data)) {
        TixLog::Error() << "[SaveDataToFile][Write data to file failed][path=" << temporary
                        << ", errno=" << errno << "]";
        return writeFailed();
    }
    // Data that could not be brought to disk gives -7 like a failed write, an existing final file
    // gives -4, and any other failure is reported as a failed rename, -8.
    switch (out.Commit()) {
        case base::AtomicFileStatus::kOk:
            return 0;
        case base::AtomicFileStatus::kSyncFailed:
        case base::AtomicFileStatus::kWriteFailed:
            TixLog::Error() << "[SaveDataToFile][Sync data failed][path=" << temporary << ", errno=" << errno
                            << "]";
            return writeFailed();
        case base::AtomicFileStatus::kFinalExists:
            TixLog::Error() << "[SaveDataToDisk][Saved file is exist][path=" << file << "]";
            return -4;
        default:
            TixLog::Error() << "[SaveDataToDisk][Rename failed when saving data to disk][path=" << temporary
                            << "]";
            return -8;
    }
}

TixCommon::String TixCommon::GetErrMsg(std::int32_t code) {
    (void)kErrorTableBuilt;
    const auto& table = ErrorTable();
    const auto it = table.find(code);
    // Codes without an entry are answered with a fixed text, so the lookup never adds to the
    // shared table.
    return it == table.end() ? "Unknown error" : it->second;
}

}  // namespace tix
