#ifndef KIBO_TEST_FILES_H
#define KIBO_TEST_FILES_H

// Files and settings of the kibo unit tests' trees.

#include <filesystem>
#include <fstream>
#include <string>

#include "rapidjson/document.h"
#include "tix/testsupport/text.h"

namespace kibo {
namespace test_files {

// The parsed JSON text (a document holding the parse error when it is none).
inline rapidjson::Document Config(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    return d;
}

// A file's bytes; "" when it cannot be read.
inline std::string Read(const std::string& path) {
    return tix::testsupport::Slurp(path);
}

// Writes the text as the whole file, creating its directories.
inline void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace test_files
}  // namespace kibo

#endif
