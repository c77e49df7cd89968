/*
 * Keeps one process-wide record of whether the node is initialised and with which option, guarded
 * by a single mutex. Init fills it after its checks pass and refuses a second call until Shutdown
 * clears the flag. Shutdown ends the tracked entities first and takes the node's lock only
 * afterwards.
 */
#include <mutex>

#include "internal.h"
#include "tix/com/detail/knobs.h"
#include "tix/com/init.h"

namespace tix {
namespace com {

namespace {
struct NodeState {
    std::mutex mutex;
    bool initialized{false};
    InitOption option{"", ""};
};
NodeState& TheNode() {
    // Allocated once and not deleted, so it stays usable during static destruction.
    static auto* node = new NodeState();
    return *node;
}
}  // namespace

bool Init(const InitOption& option) {
    NodeState& n = TheNode();
    {
        std::lock_guard<std::mutex> lock(n.mutex);
        if (n.initialized) {
            detail::Logger()->Warn() << "[tix::com][Init][node already initialised][name="
                                     << n.option.GetNodeName() << "]";
            return false;
        }
        if (detail::TheKnobs().initFails.load()) {
            detail::Logger()->Error() << "[tix::com][Init][initialisation refused]";
            return false;
        }
        std::string error;
        if (!bus::RuntimeReady(&error)) {
            detail::Logger()->Error() << "[tix::com][Init][runtime directory unusable][" << error << "]";
            return false;
        }
        // Reached only after the checks, so a refused Init leaves the state unchanged.
        n.initialized = true;
        n.option = option;
    }
    detail::ReportNode(option.GetNodeName());
    return true;
}

bool IsInitialized() {
    NodeState& n = TheNode();
    std::lock_guard<std::mutex> lock(n.mutex);
    return n.initialized;
}

InitOption GetInitOption() {
    NodeState& n = TheNode();
    std::lock_guard<std::mutex> lock(n.mutex);
    return n.option;
}

void Shutdown() {
    detail::ShutdownAllEntities();
    NodeState& n = TheNode();
    std::lock_guard<std::mutex> lock(n.mutex);
    // The option stays, so GetInitOption still returns it after Shutdown.
    n.initialized = false;
}

}  // namespace com
}  // namespace tix
