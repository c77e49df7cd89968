#ifndef TIX_TESTSUPPORT_ENV_SCOPE_H
#define TIX_TESTSUPPORT_ENV_SCOPE_H

#include <memory>
#include <string>
#include <vector>

#include "tix/testsupport/temp_dir.h"

namespace tix {
namespace testsupport {

// Sets (or, with unset, removes) environment variables for the lifetime of the
// object; their earlier values come back at the end.
class EnvScope {
  public:
    EnvScope() = default;
    EnvScope(const std::string& name, const std::string& value) { Set(name, value); }
    ~EnvScope();
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    void Save(const std::string& name);
    std::vector<Saved> saved_;
};

// A runtime directory of its own: TIX_RUNTIME_DIR points at `sub` inside a
// fresh temporary directory (the directory itself when sub is empty) for the
// lifetime of the object. The runtime reads the variable once per process, so
// tests usually hold one at namespace scope.
class RuntimeDirScope {
  public:
    explicit RuntimeDirScope(const std::string& prefix = "tix-rt", const std::string& sub = "rt");
    ~RuntimeDirScope();
    RuntimeDirScope(const RuntimeDirScope&) = delete;
    RuntimeDirScope& operator=(const RuntimeDirScope&) = delete;

    // The runtime directory (TIX_RUNTIME_DIR).
    const std::string& Path() const { return path_; }
    // The temporary directory holding it, for files next to it (tix.json, ...).
    const TempDir& Root() const { return root_; }
    // Sets one more variable for the same lifetime (TIX_JSON, ...).
    void Set(const std::string& name, const std::string& value) { env_.Set(name, value); }

  private:
    TempDir root_;
    std::string path_;
    EnvScope env_;
};

// The test program's one runtime directory, made on the first call (the prefix of
// a later call is ignored). Called at namespace scope, it sets TIX_RUNTIME_DIR
// before the runtime's first use, which reads it once per process.
RuntimeDirScope& ProgramRuntimeDir(const std::string& prefix = "tix-e2e");

}  // namespace testsupport
}  // namespace tix

#endif
