#ifndef TIX_TOOLS_METHODCALL_BIT_BUFFER_H
#define TIX_TOOLS_METHODCALL_BIT_BUFFER_H

#include <cstdint>
#include <vector>

namespace tix {
namespace tixmethodcall {

// Output of the request encoders: the encoded bytes of one value.
struct BitBuffer {
    std::vector<std::uint8_t> data;  // exactly `length` bytes after every write
    std::uint64_t length{0};         // encoded bytes, trailing padding included
    std::uint64_t offset{0};         // position of the first byte in the whole payload
    std::uint64_t paddingSize{0};    // alignment padding still pending at the end
};

}  // namespace tixmethodcall
}  // namespace tix

#endif
