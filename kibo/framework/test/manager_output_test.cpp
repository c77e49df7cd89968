/*
 * Exercises how KiboManager copies its configuration into the output tree, inside a throwaway
 * directory used as the system root. Each test gets its own root from the fixture and drives one
 * manager in the order LoadConfig, CreateOutputTree, SaveConfigFile, then reads kibo_config.json
 * under EnvDir(). The tests pin that a copy or a symbolic link already in place makes saving fail,
 * and that screening and copying use the content that was loaded.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kibo/framework/kibo_manager.h"
#include "tix/platform/sysroot.h"

namespace kibo {
namespace {

namespace fs = std::filesystem;

class ManagerOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/kibo-manager-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ + "/opt/usr/cfg");
        config_ = root_ + "/opt/usr/cfg/run.json";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test loads it.
        std::ofstream(config_) << R"({"ManagerParam": {"parallelCollectMode": [], "collectMode": [],
            "analyzeMode": [], "optimizeMode": [], "compareMode": {"comparatorName": [], "versionMap": {}}}})";
        tix::platform::SetSysRootForTest(root_);
    }
    void TearDown() override {
        tix::platform::SetSysRootForTest("");
        fs::remove_all(root_);
    }
    std::string root_;
    std::string config_;
};

TEST_F(ManagerOutput, ASecondRunInTheSameTreeKeepsTheFirstConfigCopy) {
    KiboManager first(config_);
    ASSERT_TRUE(first.LoadConfig());
    ASSERT_TRUE(first.CreateOutputTree());
    ASSERT_TRUE(first.SaveConfigFile());
    const std::string copy = first.EnvDir() + "/kibo_config.json";
    const std::string original = [&] {
        std::ifstream in(copy);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();

    // The second run with the same stamp finds the tree; its copy fails, nothing is overwritten.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(first.SaveConfigFile());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot create " + copy), std::string::npos);
    std::ifstream in(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), original);

    // Nor is a link that stands where a copy goes followed.
    fs::remove(copy);
    // The link's target does not exist, so an open that followed the link would create it; the
    // last check relies on that.
    fs::create_symlink(root_ + "/outside", copy);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(first.SaveConfigFile());
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(root_ + "/outside"));
}

TEST_F(ManagerOutput, TheConfigIsReadOnce) {
    KiboManager manager(config_);
    ASSERT_TRUE(manager.LoadConfig());
    // What was read is what is screened and copied, whatever the path holds later.
    std::ofstream(config_) << R"({"a": "x & y"})";
    EXPECT_TRUE(manager.CheckHazardousSymbol());
    ASSERT_TRUE(manager.CreateOutputTree());
    ASSERT_TRUE(manager.SaveConfigFile());
    std::ifstream in(manager.EnvDir() + "/kibo_config.json");
    const std::string copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The rewritten file has an '&' and no "ManagerParam", so these two checks tell which of the
    // two contents was copied.
    EXPECT_EQ(copy.find('&'), std::string::npos);
    EXPECT_NE(copy.find("ManagerParam"), std::string::npos);
}

}  // namespace
}  // namespace kibo
