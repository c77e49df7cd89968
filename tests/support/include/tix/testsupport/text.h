#ifndef TIX_TESTSUPPORT_TEXT_H
#define TIX_TESTSUPPORT_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace tix {
namespace testsupport {

// The lines of a text, without their '\n' (a last line without one counts).
std::vector<std::string> Lines(const std::string& text);
// True when the text holds the fragment.
bool Has(const std::string& text, const std::string& fragment);
// How often the fragment stands in the text (overlapping ones counted).
std::size_t Count(const std::string& text, const std::string& fragment);
// A file's bytes; "" when it cannot be read.
std::string Slurp(const std::string& path);

}  // namespace testsupport
}  // namespace tix

#endif
