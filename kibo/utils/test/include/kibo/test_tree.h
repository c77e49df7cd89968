#ifndef KIBO_TEST_TREE_H
#define KIBO_TEST_TREE_H

// The temporary output tree of a kibo unit test.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace test_files {

// A temporary directory, removed with the object, holding a tree at `below` (a path
// ending in "/", "" for the directory itself) with the named directories created.
class TestTree {
  public:
    TestTree(const std::string& prefix, std::initializer_list<const char*> dirs,
             const std::string& below = "")
        : dir_(prefix), path_(dir_.Path() + "/" + below) {
        for (const char* name : dirs) {
            std::filesystem::create_directories(path_ + name);
        }
    }

    // The temporary directory.
    const std::string& Root() const { return dir_.Path(); }
    // The tree, ending in "/".
    const std::string& Path() const { return path_; }
    // Writes the text as the file below the tree (its directory has to exist).
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ + name) << text;
    }

  private:
    tix::testsupport::TempDir dir_;
    std::string path_;
};

}  // namespace test_files
}  // namespace kibo

#endif
