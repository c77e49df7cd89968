/*
 * Runs a reader and a writer as separate processes and checks, through their output, that a
 * three-buffer chain crosses between them with the adapter loaded at run time. The reader has to
 * report its subscription before the writer starts, since the chain is published once. Each line a
 * test waits for also marks how far the peer has got, so the waits set the order between the
 * processes. One test covers the direct path, the other a reader whose adapter can be loaded only
 * after a repeated attempt.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process.h"

using namespace tix::e2e;

namespace {

// The peers of a test share the runtime directory below dir_, which keeps them apart from other
// runs on the machine.
class AttachE2E : public ::testing::Test {
  protected:
    std::unique_ptr<Process> Peer(const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env = {}) {
        ProcessOptions o;
        o.argv = {Bin("attach_peer")};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = env;
        o.env["TIX_RUNTIME_DIR"] = dir_ / "rt";
        o.env["TIX_LOG_LEVEL"] = "warn";
        o.unsetEnv = {"TIX_LOG_FILE"};
        // Without an adapter path from the test, one inherited from the caller's environment is
        // removed, so it cannot decide which adapter gets loaded.
        if (env.count("TIX_DPADAPTER_LIB") == 0U) {
            o.unsetEnv.push_back("TIX_DPADAPTER_LIB");
        }
        auto p = Process::Start(o);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Publishes one chain to a ready reader and checks what it read.
    void PublishAndRead(Process& reader, const std::string& topic) {
        // The writer itself waits up to 5 seconds for a subscriber, so the 8 seconds below leave
        // room for that and for the flush.
        auto writer = Peer({"writer", "--topic", topic});
        ASSERT_TRUE(writer->WaitForStdout("published", 8000)) << writer->Stdout() << writer->Stderr();
        // Every buffer the writer made is freed once, with the chain head.
        EXPECT_TRUE(writer->WaitForStdout("published live=0\n", 100)) << writer->Stdout();
        ASSERT_TRUE(reader.WaitForStdout("chain ", 5000)) << reader.Stdout() << reader.Stderr();
        // For each buffer the reader prints the written private text, the data and the full size
        // of the private area: p0 fills two bytes of 256.
        EXPECT_EQ(
            reader.CountStdout("chain ret=0 hdr=hdr n=3 p0/data-zero/256 p1/data-one/256 p2/data-two/256\n"),
            1U)
            << reader.Stdout();
        // The peer stays until its stdin ends, so its exit code can be had only after this.
        writer->WriteStdin("", true);
        EXPECT_EQ(writer->Wait(5000), 0);
    }
    static std::string BuiltAdapter() { return BinDir() + "/../lib/libtixplat_dpadapter.so"; }
    TempDir dir_{"attach-e2e"};
};

TEST_F(AttachE2E, ThreeBufferChainThroughTheLoadedAdapter) {
    auto reader = Peer({"reader", "--topic", "frames"});
    ASSERT_TRUE(reader->WaitForStdout("subscribed", 5000)) << reader->Stdout() << reader->Stderr();
    // The configuration the tool attached with: raw data, UDP and DSHM,
    // the payload offset, the loopback address of the publisher's segment.
    char host[256] = {};
    // The last byte is left out and stays zero, so the name is terminated even if it is cut off.
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(
        reader->CountStdout("config raw=1 modes=1,3 offset=64 network=127.0.0.1 instance=/tixevent/echo/" +
                            std::string(host) + "_" + std::to_string(reader->Pid()) + "/12/inst\n"),
        1U)
        << reader->Stdout();
    PublishAndRead(*reader, "frames");
    reader->WriteStdin("", true);
    EXPECT_EQ(reader->Wait(5000), 0) << reader->Stderr();
}

// Missing, then refusing to load: the failure's line, and the next call loads it.
TEST_F(AttachE2E, AdapterMissingOrFailingIsRetried) {
    const std::string path = dir_ / "libtixplat_dpadapter.so";
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string line;
        std::string fix;  // the stdin line that retries once the cause is gone
    };
    // The first case points at a path where nothing exists yet; in the second the library is there
    // but refuses to load until told otherwise.
    const std::vector<Case> cases = {
        {{"reader", "--topic", "late1"},
         {{"TIX_DPADAPTER_LIB", path}},
         "Initialization failed because DpAdapterLoadLib failed, ret is -2",
         "retry"},
        {{"reader", "--topic", "late2", "--not-installed"},
         {},
         "Initialization failed because DpAdapterLoadLib failed, ret is -19",
         "clear"},
    };
    for (const auto& c : cases) {
        auto reader = Peer(c.args, c.env);
        ASSERT_TRUE(reader->WaitForStdout("adapter missing", 5000)) << reader->Stdout() << reader->Stderr();
        EXPECT_TRUE(reader->WaitForStderr(c.line, 2000)) << reader->Stderr();
        // Asked again while still missing: the same answer.
        reader->WriteStdin("retry\n");
        // Waits for a second line, since the first one is still in the collected output and would
        // match at once.
        ASSERT_TRUE(Eventually([&] { return reader->CountStdout("adapter missing") == 2U; }, 5000))
            << reader->Stdout();
        // Only the first case needs the file to appear; in the second, the clear line lifts the
        // refusal inside the reader.
        if (c.env.count("TIX_DPADAPTER_LIB") != 0U) {
            ASSERT_EQ(symlink(BuiltAdapter().c_str(), path.c_str()), 0);
        }
        reader->WriteStdin(c.fix + "\n");
        ASSERT_TRUE(reader->WaitForStdout("subscribed", 5000)) << reader->Stdout() << reader->Stderr();
        EXPECT_EQ(reader->CountStdout("adapter ready"), 1U);
        // args[2] is the topic. The writer gets no adapter path here, so only the reader depends
        // on the link.
        PublishAndRead(*reader, c.args[2]);
        reader->WriteStdin("", true);
        EXPECT_EQ(reader->Wait(5000), 0) << reader->Stderr();
    }
}

}  // namespace
