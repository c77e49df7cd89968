#ifndef BUFPOOL_POOL_STATE_H
#define BUFPOOL_POOL_STATE_H

#include <string>

namespace tix {
namespace bufpool {

// Files of the state directory (see pool_script.h).
bool MakeStateDir();
bool ReadStateFile(const std::string& name, std::string& out);
bool WriteStateFile(const std::string& name, const std::string& bytes);
bool AppendStateFile(const std::string& name, const std::string& text);

}  // namespace bufpool
}  // namespace tix

#endif
