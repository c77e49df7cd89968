#ifndef TIX_BASE_IO_H
#define TIX_BASE_IO_H

#include <cstddef>
#include <string>

namespace tix {
namespace base {

// Writes every byte, retrying short writes and EINTR. False with errno set on failure.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size);
// Reads until end of file, appending to out. False with errno set on failure.
[[nodiscard]] bool ReadAll(int fd, std::string* out);
// Reads exactly size bytes, retrying short reads and EINTR. False on failure
// (errno set) or at end of file before size bytes (errno EIO).
[[nodiscard]] bool ReadExact(int fd, void* data, std::size_t size);

}  // namespace base
}  // namespace tix

#endif
