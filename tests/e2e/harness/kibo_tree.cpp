/*
 * Builds a temporary root directory, runs kibo with TIX_SYSROOT pointing at it, and finds and
 * splits up the files left there. The constructor makes the configuration directory that
 * WriteConfig writes into, and Run joins WriteConfig and Options into one call. Lookups for a
 * single match give an empty string for none or several, so a test can check one value.
 */
#include "kibo_tree.h"

#include <algorithm>
#include <filesystem>

namespace tix {
namespace e2e {

namespace fs = std::filesystem;

// root_ is taken from dir_, so dir_ must stay declared before it in the class.
KiboTree::KiboTree(const std::string& name, Proc proc, const std::string& prefix)
    : dir_(prefix), name_(name), root_(dir_.Path()) {
    fs::create_directories(root_ + "/opt/usr/" + name_);
    if (proc == Proc::kLink) {
        fs::create_directory_symlink("/proc", root_ + "/proc");
    }
}

std::string KiboTree::WriteConfig(const std::string& text, const std::string& file) const {
    const std::string path = root_ + "/opt/usr/" + name_ + "/" + file;
    WriteFile(path, text);
    return path;
}

ProcessOptions KiboTree::Options(const std::string& configPath) const {
    ProcessOptions o;
    o.argv = {Bin("kibo"), configPath};
    o.env["TIX_SYSROOT"] = root_;
    return o;
}

RunResult KiboTree::Run(const std::string& config, int timeoutMs) const {
    return RunProgram(Options(WriteConfig(config)), timeoutMs);
}

std::vector<std::string> KiboTree::RunDirs() const {
    const std::string base = root_ + "/opt/usr/mnt/kibo";
    std::vector<std::string> dirs;
    for (const std::string& name : Files(base)) {
        dirs.push_back(base + "/" + name);
    }
    return dirs;
}

std::string KiboTree::RunDir() const {
    const std::vector<std::string> dirs = RunDirs();
    return dirs.size() == 1 ? dirs[0] + "/" : "";
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    if (fs::is_directory(dir)) {
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
    }
    // Directory iteration has no specified order; sorting makes results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FilesWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& name : Files(dir)) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

std::string OneFile(const std::string& dir, const std::string& prefix) {
    const std::vector<std::string> names = FilesWith(dir, prefix);
    // Adds a slash only where one is lacking, so RunDir's result can be passed directly. An empty
    // directory name lists no files and gives "" again.
    return names.size() == 1 ? (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + names[0] : "";
}

std::vector<std::vector<std::string>> TableCells(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> cells;
        // Only a comma stores a cell: "a,b," and "a,b,c" both give {a, b}, and a line without a
        // comma adds no row.
        std::string cell;
        for (char c : line) {
            if (c == ',') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += c;
            }
        }
        if (!cells.empty()) {
            rows.push_back(std::move(cells));
        }
    }
    return rows;
}

}  // namespace e2e
}  // namespace tix
