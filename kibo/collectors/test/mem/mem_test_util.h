/*
 * Gives the collector tests a throwaway directory tree and small helpers to read files, split
 * lines, find a file by prefix and parse JSON. The helpers report trouble through their result,
 * such as an empty string or a document that is not an object, so the calling test has to check
 * it.
 */
#ifndef KIBO_COLLECTORS_TEST_MEM_TEST_UTIL_H
#define KIBO_COLLECTORS_TEST_MEM_TEST_UTIL_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace kibo {
namespace test {

// Owns a directory under /tmp for its own lifetime. Copying is deleted because two owners would
// remove the same directory.
class TempTree {
  public:
    TempTree() {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kibo-mem-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempTree() { std::filesystem::remove_all(path_); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    const std::string& Path() const { return path_; }
    // Writes root/relative, creating its directories.
    void Write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p = path_ + "/" + relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

  private:
    std::string path_;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The one file in dir whose name starts with prefix, "" otherwise.
inline std::string FileWithPrefix(const std::string& dir, const std::string& prefix) {
    std::string found;
    int n = 0;
    if (!std::filesystem::is_directory(dir)) {
        return "";
    }
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) {
            found = e.path().string();
            ++n;
        }
    }
    // Several matches give "" just as none does, so a caller cannot tell the two apart.
    return n == 1 ? found : "";
}

inline rapidjson::Document ParseJson(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    return d;
}

}  // namespace test
}  // namespace kibo

#endif
