#ifndef TIX_E2E_HARNESS_OWN_PID_NAMESPACE_H
#define TIX_E2E_HARNESS_OWN_PID_NAMESPACE_H

// A test program built with own_pid_namespace.cpp (tix_e2e_test(...
// OWN_PID_NAMESPACE)) runs whole in a PID namespace of its own: before
// anything else it starts itself again under unshare(1), so that it, the
// wardend it starts and every peer of that daemon see only each other. A
// wardend of the host, or of another test, is invisible to the daemon's
// single-instance check, and whatever the program leaves running dies with
// the namespace. Where that is not possible (not root, no unshare) the
// program runs as it is and its daemon tests skip.

#include <gtest/gtest.h>

namespace tix {
namespace e2e {

// This process runs in the PID namespace made for it.
bool InOwnPidNamespace();
// Why it does not ("" when it does).
const char* WhyNoOwnPidNamespace();

}  // namespace e2e
}  // namespace tix

// In a test or a fixture's SetUp (not in SetUpTestSuite or an environment,
// whose skips the tests do not report): skip it, saying why, when there is no
// PID namespace of its own.
#define TIX_E2E_NEED_OWN_PID_NAMESPACE()                                                     \
    if (!::tix::e2e::InOwnPidNamespace())                                                    \
    GTEST_SKIP() << "needs a PID namespace of its own for wardend (single-instance check): " \
                 << ::tix::e2e::WhyNoOwnPidNamespace()

namespace tix {
namespace e2e {

// The fixture of tests that need the PID namespace.
class NeedsOwnPidNamespace : public ::testing::Test {
  protected:
    void SetUp() override { TIX_E2E_NEED_OWN_PID_NAMESPACE(); }
};

}  // namespace e2e
}  // namespace tix

#endif
