#ifndef TIX_E2E_HARNESS_KIBO_TREE_H
#define TIX_E2E_HARNESS_KIBO_TREE_H

// The tree a kibo end-to-end test runs in: a fresh root for the root override
// (TIX_SYSROOT) with <root>/opt/usr/<name>/ for the configuration and, unless
// asked otherwise, <root>/proc linking the real /proc. kibo writes its run
// directory below <root>/opt/usr/mnt/kibo/.

#include <string>
#include <vector>

#include "process.h"
#include "tix/testsupport/text.h"

namespace tix {
namespace e2e {

using tix::testsupport::Count;
using tix::testsupport::Has;
using tix::testsupport::Lines;
using tix::testsupport::Slurp;

class KiboTree {
  public:
    enum class Proc {
        kLink,  // <root>/proc -> /proc
        kNone,  // no <root>/proc (the test makes its own)
    };

    explicit KiboTree(const std::string& name, Proc proc = Proc::kLink,
                      const std::string& prefix = "kibo-e2e");

    const std::string& Root() const { return root_; }
    // <root>/opt/usr/<name>/<file> holding the text; its path.
    std::string WriteConfig(const std::string& text, const std::string& file = "cfg.json") const;
    // `kibo <config>` under the root override.
    ProcessOptions Options(const std::string& configPath) const;
    // Writes the configuration and runs kibo on it to its end.
    RunResult Run(const std::string& config, int timeoutMs) const;
    // The run directories below <root>/opt/usr/mnt/kibo/, by name (full paths).
    std::vector<std::string> RunDirs() const;
    // The one run directory, with a trailing '/'; "" when there is none or several.
    std::string RunDir() const;

  protected:
    TempDir dir_;
    std::string name_;
    std::string root_;
};

// The names in the directory, sorted; none when it is not one.
std::vector<std::string> Files(const std::string& dir);
// The names in the directory that start with the prefix, sorted.
std::vector<std::string> FilesWith(const std::string& dir, const std::string& prefix);
// The path of the one file in the directory whose name starts with the
// prefix; "" when there is none or several.
std::string OneFile(const std::string& dir, const std::string& prefix);

// The cells of each non-empty line of a comparison table, in order: the line cut at
// each ',', the text after the last one (empty in a table) left out.
std::vector<std::vector<std::string>> TableCells(const std::string& text);

}  // namespace e2e
}  // namespace tix

#endif
