#ifndef TIX_TOOLS_TOOLS_FWD_H
#define TIX_TOOLS_TOOLS_FWD_H

// Declarations of what the back-ends' headers hold by pointer or reference.

namespace ara {
namespace vandu {
namespace common {
namespace jsonParser {
class JsonWriter;
}  // namespace jsonParser
}  // namespace common
}  // namespace vandu
}  // namespace ara

namespace tix {
namespace com {
class NodeHandle;
template <typename T>
class FieldClient;
template <typename T>
class FieldClientOptions;
}  // namespace com
namespace common {
namespace serialize {
class ShapeShifter;
}  // namespace serialize
}  // namespace common
namespace tixtools {
namespace common {
class ToolsCommonClientManager;
}  // namespace common
namespace utils {
class NetProcess;
}  // namespace utils
}  // namespace tixtools
}  // namespace tix

#endif
