#ifndef TIX_TIXBAG_DETAIL_BAG_COMMON_H
#define TIX_TIXBAG_DETAIL_BAG_COMMON_H

// The few tool-common services the bag code needs (path checks, free space,
// the process-wide uuid counter), kept here until the
// tools' common library offers them.

#include <cstdint>
#include <string>

namespace tix {
namespace tixbag {
namespace bagcommon {

constexpr std::uint64_t kRequiredFreeSpace = 1073741824ULL;

// False when the path holds one of | ; & $ < > \ ' ~ " { } ( ) * ? ! ` or a line feed.
bool CheckPathForSecurity(const std::string& path);
// Absolute path with symbolic links, "." and ".." resolved. A path that does
// not exist yet is resolved through its folder. Empty when the folder cannot
// be resolved.
std::string GetCanonicalPath(const std::string& path);
// Text before the last "/" ("/" for a file in the root); empty without one.
std::string GetFolderPath(const std::string& path);
// Text after the last "/".
std::string GetFileName(const std::string& path);
// Free bytes for unprivileged users on the file system of the path (or of its
// folder when the path does not exist); -1 when it cannot be queried.
std::int64_t FreeSpace(const std::string& path);
// FreeSpace(path) >= bytes; false (logged) when it cannot be queried.
bool CheckFreeSpace(const std::string& path, std::uint64_t bytes);
// Test hook: FreeSpace reports this value instead (negative: the real one).
void SetFreeSpaceForTest(std::int64_t bytes);
// Next value of a process-wide counter as decimal text; the first is "1".
std::string GetUuid();

}  // namespace bagcommon
}  // namespace tixbag
}  // namespace tix

#endif
