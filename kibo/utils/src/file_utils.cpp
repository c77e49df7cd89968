/*
 * Lists and searches directories, reads whole files, turns names into file names and decides which
 * paths the program may use. The directory methods share one walker, ForEachRegularFile, and
 * differ in the callback they hand it, which collects names or stops the walk at a hit. The path
 * checks build on each other: the permission checks call CheckFilePath, which calls
 * ResolveFilePath, where realpath and the comparison with the base directory happen. Failures go
 * to stderr and come back as false or an empty list.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so closedir never gets the null of a
// failed opendir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Some file systems leave d_type at DT_UNKNOWN; the entry is then looked up relative to the open
// directory. Both ways refuse symbolic links, even those that lead to a regular file.
bool IsRegularEntry(DIR* dir, const struct dirent* entry) {
    if (entry->d_type == DT_REG) {
        return true;
    }
    if (entry->d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat st {};
    return fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Calls fn(name) for every regular file of the directory, in readdir order, until it returns false.
template <typename Fn>
bool ForEachRegularFile(const std::string& dirPath, Fn fn) {
    DirHandle dir(opendir(dirPath.c_str()));
    if (!dir) {
        // False means that the directory could not be opened; a walk that fn ends early still
        // returns true.
        return false;
    }
    while (const struct dirent* entry = readdir(dir.get())) {
        if (IsRegularEntry(dir.get(), entry) && !fn(std::string(entry->d_name))) {
            break;
        }
    }
    return true;
}

}  // namespace

// The name is glued straight onto dirPath, so dirPath must end with a slash: "/a/" and "b" give
// "/a/b". The order is that of readdir, not sorted.
std::vector<std::string> Utils::ListDirectory(const std::string& dirPath) {
    std::vector<std::string> files;
    if (!ForEachRegularFile(dirPath, [&](const std::string& name) {
            files.push_back(dirPath + name);
            return true;
        })) {
        std::cerr << "Can not open " << dirPath << std::endl;
    }
    return files;
}

// Prefix and extension become part of a regular expression, so special characters in them act as
// such. With "step_" and "csv" the whole name must match step_(\d+)\.csv in either case:
// "STEP_12.csv" fits, "step_.csv" and "step_12.csv.bak" do not.
std::vector<std::string> Utils::FindFilesByPattern(const std::string& dirPath, const std::string& prefix,
                                                   const std::string& extension) {
    std::vector<std::string> files;
    std::regex expression;
    try {
        expression = std::regex(prefix + "(\\d+)\\." + extension, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error& e) {
        std::cerr << "[kibo_utils] Invalid file name pattern: " << prefix << ", " << extension << std::endl;
        return files;
    }
    if (!ForEachRegularFile(dirPath, [&](const std::string& name) {
            if (std::regex_match(name, expression)) {
                files.push_back(dirPath + name);
            }
            return true;
        })) {
        std::cerr << "Can not open " << dirPath << std::endl;
    }
    return files;
}

// Here a match anywhere in the name is enough, and case counts, unlike in FindFilesByPattern. A
// bad pattern, an unreadable directory and a missing file all give false, each with its own
// message.
bool Utils::CheckTargetFileExists(const std::string& dirPath, const std::string& pattern,
                                  const std::string& className) {
    std::regex expression;
    try {
        expression = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        std::cerr << "[" << className << "] Invalid file name pattern: " << pattern << std::endl;
        return false;
    }
    bool found = false;
    if (!ForEachRegularFile(dirPath, [&](const std::string& name) {
            found = std::regex_search(name, expression);
            // Returning false at the first hit ends the walk, so a later name cannot overwrite
            // found.
            return !found;
        })) {
        std::cerr << "[" << className << "] Can not open " << dirPath << std::endl;
        return false;
    }
    if (!found) {
        std::cerr << "[" << className << "] Target file: " << pattern
                  << " does not exist under path: " << dirPath << "!" << std::endl;
    }
    return found;
}

bool Utils::ReadFileLines(const std::string& path, std::vector<std::string>& lines) {
    // Cleared before the open, so a failure does not leave the lines of an earlier call behind.
    lines.clear();
    std::ifstream in(path);
    if (!in) {
        std::cerr << "open file failed." << std::endl;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The test comes before Trim and drops only lines without a single character.
        if (line.empty()) {
            continue;
        }
        Trim(line);
        lines.push_back(line);
    }
    return true;
}

bool Utils::LoadJsonFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "Could not open json file - '" << path << "'" << std::endl;
        return false;
    }
    // Copies the bytes as they are; nothing is parsed here, so true only says that the file could
    // be opened.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Keeps the slash so that a file name can be appended directly: "/a/b.txt" gives "/a/", and
// "b.txt" gives "./".
void Utils::GetDirName(std::string& out, const std::string& path) {
    std::size_t slash = path.rfind('/');
    out = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// Replaces characters one for one, so the length stays the same: "Add/x(1)" becomes "Add_x[1]".
void Utils::ToFileSafeName(std::string& out, const std::string& name) {
    out = name;
    if (name.find('/') == std::string::npos && name.find('(') == std::string::npos) {
        return;
    }
    for (char& c : out) {
        if (c == '/') {
            c = '_';
        } else if (c == '(') {
            c = '[';
        } else if (c == ')') {
            c = ']';
        }
    }
}

// The checks run on the result of realpath, so a link is judged by where it leads, and a path that
// does not exist yet is refused. When realpath fails, resolved keeps its old value; when a later
// check refuses the path, it already holds the resolved one.
bool Utils::ResolveFilePath(const std::string& path, std::string& resolved) {
    if (path.empty()) {
        std::cerr << "input filePath empty. " << std::endl;
        return false;
    }
    char buf[PATH_MAX + 1] = {};
    const std::string root = paths::ResolvedSysRoot();
    if (realpath(path.c_str(), buf) == nullptr) {
        // Saved at once, because the stream output below may change errno.
        const int error = errno;
        std::cerr << "Invalid file path: " << path << std::endl;
        // Why, on a line of its own; below a root override every path begins with the root.
        const bool outsideRoot = !root.empty() && path.compare(0, root.size() + 1, root + "/") != 0;
        std::cerr << (error == ENOENT || error == ENOTDIR
                          ? "The file does not exist: " + path
                          : path + " cannot be resolved: " + std::strerror(error))
                  << (outsideRoot ? " (with the root " + root + " the path begins with it, such as " + root +
                                        paths::kOptUsrDir + "...)"
                                  : "")
                  << std::endl;
        return false;
    }
    resolved = buf;
    // Below the root override, the part after the root is what must lie under /opt/usr/.
    std::string inner = resolved;
    bool insideRoot = true;
    if (!root.empty()) {
        // The character after the root must be a slash or the end: with the root "/r", "/r/opt"
        // lies inside but "/rx/opt" does not.
        insideRoot = resolved.compare(0, root.size(), root) == 0 &&
                     (resolved.size() == root.size() || resolved[root.size()] == '/');
        inner = insideRoot ? resolved.substr(root.size()) : std::string();
    }
    const std::string base = paths::kOptUsrDir;
    // The base ends with a slash, so this refuses the directory itself, written without that
    // slash, and anything as short or shorter. A path outside the root skips this test and gets
    // the message at the end.
    if (insideRoot && inner.size() <= base.size() - 1) {
        std::cerr << resolved << " not a single file in " << base << std::endl;
        return false;
    }
    if (insideRoot && inner.compare(0, base.size(), base) == 0) {
        return true;
    }
    std::cerr << "File path illegal: " << path << ", file path should under " << base << std::endl;
    return false;
}

bool Utils::CheckFilePath(const std::string& path) {
    std::string resolved;
    return ResolveFilePath(path, resolved);
}

// The location is checked first, so access is asked only about paths under the base directory.
// access judges by the real user ID, not the effective one.
bool Utils::CheckReadPermission(const std::string& path) {
    if (!CheckFilePath(path)) {
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        std::cerr << "Don`t have read permission: " << path << std::endl;
        return false;
    }
    return true;
}

// Since CheckFilePath needs an existing file, this cannot approve a file that is still to be
// created.
bool Utils::CheckWritePermission(const std::string& path) {
    if (!CheckFilePath(path)) {
        return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
        std::cerr << "Don`t have write permission: " << path << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
