#ifndef KIBO_COLLECTOR_TEST_SUPPORT_H
#define KIBO_COLLECTOR_TEST_SUPPORT_H

// Set-up shared by the collectors' unit tests.

#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "kibo/test_files.h"
#include "tix/platform/sysroot.h"
#include "tix/testsupport/temp_dir.h"

namespace kibo {
namespace collector_test {

// The parsed configuration text; a text that does not parse fails the test.
inline rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document doc = test_files::Config(text);
    EXPECT_FALSE(doc.HasParseError()) << text;
    return doc;
}

// A fresh directory that the fixed system paths are read below while it lives; the
// override ends, and the tree goes, with it.
class SysRootTree {
  public:
    explicit SysRootTree(const std::string& prefix) : dir_(prefix) {
        tix::platform::SetSysRootForTest(dir_.Path());
    }
    ~SysRootTree() { tix::platform::SetSysRootForTest(""); }
    SysRootTree(const SysRootTree&) = delete;
    SysRootTree& operator=(const SysRootTree&) = delete;

    const std::string& Path() const { return dir_.Path(); }

  private:
    tix::testsupport::TempDir dir_;
};

}  // namespace collector_test
}  // namespace kibo

#endif
