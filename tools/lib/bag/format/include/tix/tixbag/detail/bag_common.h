#ifndef TIX_TIXBAG_DETAIL_BAG_COMMON_H
#define TIX_TIXBAG_DETAIL_BAG_COMMON_H

// The path and disk helpers of the bag code that tix::TixCommon does not
// offer in the form the bag needs; everything else comes from TixCommon.

#include <cstdint>
#include <string>

namespace tix {
namespace tixbag {
namespace bagcommon {

constexpr std::uint64_t kRequiredFreeSpace = 1073741824ULL;

// TixCommon::GetCanonicalPath, except for a path whose folder does not exist
// (and the empty path): TixCommon then gives "/" + the file name, which would
// make the bag code write, replace or compare a file in the root directory.
// Here that is "".
std::string GetCanonicalPath(const std::string& path);
// Free bytes for unprivileged users on the file system of the path; -1 when
// it cannot be queried. The writer and the repair warn about a failed query
// and go on, but react to too little space, which TixCommon::CheckFreeSpace
// (false for both) cannot tell apart.
std::int64_t FreeSpace(const std::string& path);
// Makes the folder when it cannot be opened; what fails shows when a file in
// it is opened.
void MakeFolder(const std::string& path);
// The rule of a bag file name: a-z, A-Z, 0-9 and - _ . @ # /.
bool IsBagName(const std::string& name);
// Why a name breaks that rule, as a line of its own for the user: which
// character of it is refused. Empty when the name keeps the rule.
std::string BagNameRefusal(const std::string& name);
// The same for a folder name checked by TixCommon::CheckPathName.
std::string PathNameRefusal(const std::string& path);
// Test hook: FreeSpace reports this value instead (negative: the real one).
void SetFreeSpaceForTest(std::int64_t bytes);

}  // namespace bagcommon
}  // namespace tixbag
}  // namespace tix

#endif
