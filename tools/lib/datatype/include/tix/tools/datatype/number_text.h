#ifndef TIX_TOOLS_DATATYPE_NUMBER_TEXT_H
#define TIX_TOOLS_DATATYPE_NUMBER_TEXT_H

#include <charconv>
#include <ios>
#include <sstream>
#include <type_traits>

namespace tix {
namespace datatype {

// Writes a number as the decoders print it: integers in decimal, floating-point values in
// fixed notation with six digits after the point (the stream is switched to fixed too).
template <typename T>
inline void WriteNumber(std::stringstream& stream, T value) {
    char buf[400];
    std::to_chars_result r;
    if constexpr (std::is_floating_point<T>::value) {
        r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
    } else {
        r = std::to_chars(buf, buf + sizeof(buf), value);
    }
    stream << std::fixed;
    if (r.ec == std::errc()) {
        stream.write(buf, r.ptr - buf);
    } else {
        stream << value;
    }
}

}  // namespace datatype
}  // namespace tix

#endif
