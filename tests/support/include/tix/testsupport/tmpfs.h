#ifndef TIX_TESTSUPPORT_TMPFS_H
#define TIX_TESTSUPPORT_TMPFS_H

#include <string>

namespace tix {
namespace testsupport {

// A tmpfs mounted with `options` (e.g. "size=64k,mode=0700") on the folder
// `path` (made when missing), unmounted when the object ends: a small disk
// that a test can fill. Mounting needs root and mount rights; Problem() says
// why it could not be mounted, for the test's skip.
class TmpfsMount {
  public:
    TmpfsMount(const std::string& path, const std::string& options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return problem_.empty(); }
    // "" once mounted.
    const std::string& Problem() const { return problem_; }

  private:
    std::string path_;
    std::string problem_;
};

}  // namespace testsupport
}  // namespace tix

#endif
