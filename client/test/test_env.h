#ifndef TIX_CM_TEST_TEST_ENV_H
#define TIX_CM_TEST_TEST_ENV_H

#include <string>

namespace tix {
namespace cmtest {

// A private runtime directory and tix.json for this test process (set up
// before the client first reads them).
const std::string& TestDir();
void WriteTixJson(const std::string& text);

}  // namespace cmtest
}  // namespace tix

#endif
