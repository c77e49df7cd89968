// Loading the adapter: missing, refusing, then there; every failed load is
// tried again at the next call. One process, one sequence.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ara/vandu/common/log/logging.h"
#include "tix/dp/dp_adapter_loader.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tools/tix_dp_adapter_handler.h"
#include "tix/tools/tix_log.h"

using tix::TixDpAdapterHandler;
namespace lg = ara::vandu::common::log;

TEST(DpAdapterLoad, MissingThenNotInstalledThenLoaded) {
    tix::TixLog::InitLog();
    auto cap = lg::LogManager::GetInstance().Capture();
    unsetenv("TIX_DPADAPTER_LIB");
    const std::string built = tix::dp::AdapterLibraryPath();
    ASSERT_EQ(access(built.c_str(), R_OK), 0) << built;

    const tix::testsupport::TempDir temp("tc-dpload");
    const std::string dir = temp.Path();
    const std::string path = dir + "/libtixplat_dpadapter.so";
    setenv("TIX_DPADAPTER_LIB", path.c_str(), 1);
    EXPECT_EQ(tix::dp::AdapterLibraryPath(), path);

    // Not there.
    EXPECT_FALSE(TixDpAdapterHandler::Initialization());
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kError,
                              "Initialization failed because DpAdapterLoadLib failed, ret is -2"));
    EXPECT_EQ(TixDpAdapterHandler::GetInstance(), nullptr);
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kError,
                              "Get instance failed because DpAdapterLoadLib failed, ret is -2"));

    // There, but it reports no adapter installed.
    ASSERT_EQ(symlink(built.c_str(), path.c_str()), 0);
    DpAdapterTestKnobs knobs = tix::dp::DefaultTestKnobs();
    knobs.notInstalled = 1;
    ASSERT_TRUE(tix::dp::SetAdapterTestKnobs(&knobs));
    cap->Clear();
    EXPECT_FALSE(TixDpAdapterHandler::Initialization());
    EXPECT_TRUE(cap->Contains(lg::LogLevel::kError,
                              "Initialization failed because DpAdapterLoadLib failed, ret is -19"));

    // Usable: loaded once, the same instance from then on.
    ASSERT_TRUE(tix::dp::SetAdapterTestKnobs(nullptr));
    cap->Clear();
    EXPECT_TRUE(TixDpAdapterHandler::Initialization());
    auto dp = TixDpAdapterHandler::GetInstance();
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(TixDpAdapterHandler::GetInstance(), dp);
    EXPECT_FALSE(cap->Contains("failed"));
    Mbuf* m = nullptr;
    const std::uint8_t byte = 7;
    ASSERT_TRUE(dp->WriteMbuf(&byte, 1, m));
    EXPECT_EQ(dp->MbufFree(m), 0);

    // Once loaded, a library gone from disk changes nothing.
    unlink(path.c_str());
    rmdir(dir.c_str());
    EXPECT_TRUE(TixDpAdapterHandler::Initialization());
    lg::LogManager::GetInstance().SetSink(nullptr);
}

TEST(DpAdapterLoad, EntryPointsMustBeTheLibrarysOwn) {
    // A library without the entry points (here: the loader itself) is no adapter.
    DpAdapterOps* ops = nullptr;
    unsetenv("TIX_DPADAPTER_LIB");
    std::string loader = tix::dp::AdapterLibraryPath();
    loader = loader.substr(0, loader.rfind('/')) + "/libtixplat_dpadapter_loader.so";
    setenv("TIX_DPADAPTER_LIB", loader.c_str(), 1);
    EXPECT_EQ(DpAdapterLoadLib(&ops), -2);
    EXPECT_EQ(ops, nullptr);
    unsetenv("TIX_DPADAPTER_LIB");
}
