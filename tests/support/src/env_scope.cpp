/*
 * Changes environment variables for a while: the first change of each name records its earlier
 * state, and the destructor puts the recorded states back. The runtime directory scope uses this
 * to point TIX_RUNTIME_DIR into its own temporary directory.
 */
#include "tix/testsupport/env_scope.h"

#include <stdlib.h>

namespace tix {
namespace testsupport {

void EnvScope::Save(const std::string& name) {
    // Only the state before the first change counts: after Set to 1 and then 2, the value before 1
    // comes back.
    for (const Saved& s : saved_) {
        if (s.name == name) {
            return;
        }
    }
    const char* old = ::getenv(name.c_str());
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
}

void EnvScope::Set(const std::string& name, const std::string& value) {
    Save(name);
    (void)::setenv(name.c_str(), value.c_str(), 1);
}

void EnvScope::Unset(const std::string& name) {
    Save(name);
    (void)::unsetenv(name.c_str());
}

EnvScope::~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->had) {
            (void)::setenv(it->name.c_str(), it->value.c_str(), 1);
        } else {
            (void)::unsetenv(it->name.c_str());
        }
    }
}

RuntimeDirScope::RuntimeDirScope(const std::string& prefix, const std::string& sub)
    : root_(prefix), path_(sub.empty() ? root_.Path() : root_ / sub) {
    // env_ is the last member, so it is destroyed first: the variable is restored before root_
    // goes.
    env_.Set("TIX_RUNTIME_DIR", path_);
}

RuntimeDirScope::~RuntimeDirScope() = default;

RuntimeDirScope& ProgramRuntimeDir(const std::string& prefix) {
    static RuntimeDirScope scope(prefix);
    return scope;
}

}  // namespace testsupport
}  // namespace tix
