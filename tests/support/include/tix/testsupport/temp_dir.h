#ifndef TIX_TESTSUPPORT_TEMP_DIR_H
#define TIX_TESTSUPPORT_TEMP_DIR_H

#include <string>

namespace tix {
namespace testsupport {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it when
// the object ends. Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "tix-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Removes a tree without following symbolic links; true when nothing is left.
bool RemoveTree(const std::string& path);

// Copies the tree `from` into the folder `to` (made when missing; files of the
// same name replaced) and returns `to`. What a program reads from the checkout
// is handed to it as such a copy in the test's own folder, so that no test
// depends on where the checkout lives (wardend refuses a .msg path with a dot,
// for one). Throws std::filesystem::filesystem_error when it cannot copy.
std::string CopyTree(const std::string& from, const std::string& to);

}  // namespace testsupport
}  // namespace tix

#endif
