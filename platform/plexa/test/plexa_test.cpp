/*
 * Checks the framework through its public calls: image sizes, contexts and channels, image memory
 * and scaling, video encoding, model files and inference, YAML reading and log codes. Tests that
 * need a running framework use a fixture that initialises it, makes a context current and takes
 * both down again; the others run without it. The framework's state is shared by the process and a
 * second JovInitialize is refused, so a test that starts it must also release it. Configuration
 * and model input goes through real temporary files, because those interfaces take paths. Failures
 * are compared with exact error codes, not just with "not zero".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plexa/model_file.h"
#include "plexa/plexa.h"

namespace {

// A file that exists as long as the object does, so the object must outlive every use of its path.
class TempFile {
  public:
    explicit TempFile(const std::string& content = "") {
        // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
        // X characters.
        char name[] = "/tmp/plexa-test-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        path_ = name;
        // Empty content leaves a file of zero bytes, which some tests need as input.
        if (!content.empty()) {
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        }
        // Only the descriptor is closed; the file stays until the destructor so the code under
        // test can open it by name.
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The framework for one test, with a current context on the test's thread.
class PlexaTest : public ::testing::Test {
  protected:
    // The order matters: a context can be created only after initialisation, and must exist before
    // it can be made current. Each ASSERT stops the setup at the first step that fails.
    void SetUp() override {
        ASSERT_EQ(Plexa::JovInitialize(process_, params_), 0);
        ASSERT_EQ(Plexa::JovCreateContext(context_), 0);
        ASSERT_EQ(Plexa::JovSetCurrentContext(context_), 0);
    }
    void TearDown() override {
        // Some tests destroy the context themselves; a zero handle means none is left to destroy.
        if (context_.handle != 0) {
            EXPECT_EQ(Plexa::JovDestroyContext(context_), 0);
        }
        EXPECT_EQ(Plexa::JovRelease(process_), 0);
    }

    Plexa::JovContext process_{};
    Plexa::JovContextParameters params_{};
    Plexa::JovContext context_{};
};

// Describes a picture without memory: data stays null and dataSize 0 until JovImageMallocAligned
// fills them in.
Plexa::ImageData Image(std::uint32_t w, std::uint32_t h, std::uint32_t type) {
    Plexa::ImageData image{};
    image.width = w;
    image.height = h;
    image.memLocation = Plexa::kJovMemDevice;
    image.imageType = type;
    return image;
}

TEST(PlexaImageBytes, SizesOfEachType) {
    struct Case {
        // The expected size is width x height x 3 for BGR and x 3/2 for the NV12 types, so 416x234
        // gives 97344 x 3/2 = 146016. An expected 0 stands for a refused combination: a zero side,
        // an unknown type, an odd side in NV12, or a size beyond 32 bits. BGR accepts odd sides,
        // as 417x235 shows.
        std::uint32_t w, h, type, bytes;
    } cases[] = {
        {1920, 1080, Plexa::kJovImageBgr888, 6220800}, {1920, 1080, Plexa::kJovImageYuv420sp, 3110400},
        {416, 234, Plexa::kJovImageVrsNv12, 146016},   {417, 234, Plexa::kJovImageVrsNv12, 0},
        {416, 235, Plexa::kJovImageYuv420sp, 0},       {417, 235, Plexa::kJovImageBgr888, 417 * 235 * 3},
        {0, 1080, Plexa::kJovImageBgr888, 0},          {1920, 1080, 3, 0},
        {65536, 65536, Plexa::kJovImageBgr888, 0},  // does not fit in 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Plexa::JovImageBytes(c.w, c.h, c.type), c.bytes) << c.w << "x" << c.h << " type " << c.type;
    }
}

// Runs without the fixture, since it needs the framework in its uninitialised state first.
TEST(PlexaFramework, CallsBeforeInitializeAndTwice) {
    Plexa::JovContext ctx{};
    EXPECT_EQ(Plexa::JovCreateContext(ctx), Plexa::kJovErrNotInitialized);
    int channel = -1;
    EXPECT_EQ(Plexa::JovCreateChannel(channel), Plexa::kJovErrNotInitialized);
    Plexa::JovContext process{};
    Plexa::JovContextParameters params{};
    ASSERT_EQ(Plexa::JovInitialize(process, params), 0);
    // The refused second call must not disturb the first: the release below still succeeds.
    EXPECT_EQ(Plexa::JovInitialize(process, params), Plexa::kJovErrBusy);
    EXPECT_EQ(Plexa::JovRelease(ctx), Plexa::kJovErrParam);  // not the process context
    EXPECT_EQ(Plexa::JovRelease(process), 0);
    EXPECT_EQ(Plexa::JovRelease(process), Plexa::kJovErrNotInitialized);
}

TEST_F(PlexaTest, ChannelsBelongToTheCurrentContext) {
    int a = -1;
    int b = -1;
    ASSERT_EQ(Plexa::JovCreateChannel(a), 0);
    ASSERT_EQ(Plexa::JovCreateChannel(b), 0);
    EXPECT_NE(a, b);
    // Starts at 0, the success code, so the check after the join fails if the thread stops early.
    int fromOther = 0;
    // The current context belongs to a thread, so a new thread starts with none. It then makes its
    // own and tries to destroy a channel of the first context. The join comes before fromOther is
    // read, so the two threads do not race on it.
    std::thread([&] {
        int c = -1;
        EXPECT_EQ(Plexa::JovCreateChannel(c), Plexa::kJovErrNoContext);  // no current context there
        Plexa::JovContext other{};
        ASSERT_EQ(Plexa::JovCreateContext(other), 0);
        ASSERT_EQ(Plexa::JovSetCurrentContext(other), 0);
        fromOther = Plexa::JovDestroyChannel(a);
        EXPECT_EQ(Plexa::JovDestroyContext(other), 0);
    }).join();
    EXPECT_EQ(fromOther, Plexa::kJovErrNotOwner);
    EXPECT_EQ(Plexa::JovDestroyChannel(a), 0);
    // The channel is gone after the first call, so its number no longer names anything.
    EXPECT_EQ(Plexa::JovDestroyChannel(a), Plexa::kJovErrParam);
    // b goes with the context.
    EXPECT_EQ(Plexa::JovDestroyContext(context_), 0);
    // The number of b is unknown by now, which shows that destroying the context freed the
    // channel; otherwise the call would succeed or report another error.
    EXPECT_EQ(Plexa::JovDestroyChannel(b), Plexa::kJovErrParam);
    EXPECT_EQ(Plexa::JovSetCurrentContext(context_), Plexa::kJovErrNoContext);
}

TEST_F(PlexaTest, ChannelTableIsBounded) {
    std::vector<int> channels;
    int channel = -1;
    while (Plexa::JovCreateChannel(channel) == 0) {
        channels.push_back(channel);
        // Stops the test if the table has no limit; without it the loop would run until memory is
        // exhausted.
        ASSERT_LE(channels.size(), Plexa::kJovMaxChannels);
    }
    EXPECT_EQ(channels.size(), Plexa::kJovMaxChannels);
    EXPECT_EQ(Plexa::JovCreateChannel(channel), Plexa::kJovErrNoResource);
    EXPECT_EQ(Plexa::JovDestroyChannel(channels[5]), 0);
    // The table was full, so the slot just freed is the only one available and its number must
    // come back.
    EXPECT_EQ(Plexa::JovCreateChannel(channel), 0);
    EXPECT_EQ(channel, channels[5]);
}

TEST_F(PlexaTest, ImageMemory) {
    Plexa::ImageData image = Image(1920, 1080, Plexa::kJovImageVrsNv12);
    ASSERT_EQ(Plexa::JovImageMallocAligned(image), 0);
    // 1920 x 1080 x 3/2 bytes.
    EXPECT_EQ(image.dataSize, 3110400u);
    // The start of the buffer must lie on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data) % 64, 0u);
    EXPECT_EQ(Plexa::JovImageMallocAligned(image), Plexa::kJovErrBusy);  // would leak the first
    EXPECT_EQ(Plexa::JovMemcpyToVopu(image, image), 0);                  // its own bytes: nothing to do

    std::vector<std::uint8_t> host(image.dataSize, 7);
    // Copies the description only; the pointer and location are replaced next, so hostImage refers
    // to the vector while image keeps the allocated memory.
    Plexa::ImageData hostImage = image;
    hostImage.data = host.data();
    hostImage.memLocation = Plexa::kJovMemHost;
    EXPECT_EQ(Plexa::JovMemcpyToVopu(hostImage, image), 0);
    // Any byte inside the picture would do: the source holds 7 throughout.
    EXPECT_EQ(image.data[12345], 7);
    EXPECT_EQ(Plexa::JovMemcpyToVopu(image, hostImage), Plexa::kJovErrParam);  // host memory is no target
    EXPECT_EQ(Plexa::JovImageDestroy(hostImage), Plexa::kJovErrParam);         // not ours to free

    EXPECT_EQ(Plexa::JovImageDestroy(image), 0);
    // Destroying also clears the pointer, so the descriptor no longer refers to freed memory.
    EXPECT_EQ(image.data, nullptr);
    Plexa::ImageData odd = Image(417, 234, Plexa::kJovImageVrsNv12);
    EXPECT_EQ(Plexa::JovImageMallocAligned(odd), Plexa::kJovErrParam);
}

TEST_F(PlexaTest, ResizeScalesThePicture) {
    int channel = -1;
    ASSERT_EQ(Plexa::JovCreateChannel(channel), 0);
    Plexa::ImageData src = Image(1920, 1080, Plexa::kJovImageVrsNv12);
    Plexa::ImageData dst = Image(416, 234, Plexa::kJovImageVrsNv12);
    ASSERT_EQ(Plexa::JovImageMallocAligned(src), 0);
    ASSERT_EQ(Plexa::JovImageMallocAligned(dst), 0);
    // Left half dark, right half bright; chroma neutral.
    for (std::uint32_t y = 0; y < 1080; ++y) {
        for (std::uint32_t x = 0; x < 1920; ++x) {
            // A hard edge in the middle makes a wrong horizontal scale or a wrong row length
            // visible in the samples below.
            src.data[y * 1920 + x] = x < 960 ? 40 : 200;
        }
    }
    std::fill(src.data + 1920 * 1080, src.data + src.dataSize, 128);
    for (int round = 0; round < 2; ++round) {  // the second run reuses the channel's scaler
        ASSERT_EQ(Plexa::JovImageResize(channel, src, dst, Plexa::JovImageInterpolationType::kBilinear, -1),
                  0);
        // The index is row x width + column: row 100, column 10 lies in the dark half and column
        // 400 in the bright one. The edge falls at column 208 after scaling, so both samples are
        // well away from the blended pixels, and the tolerance of 2 covers rounding.
        EXPECT_NEAR(dst.data[100 * 416 + 10], 40, 2);
        EXPECT_NEAR(dst.data[100 * 416 + 400], 200, 2);
        // Chroma starts after the 416 x 234 luma bytes, so this samples its first row.
        EXPECT_NEAR(dst.data[416 * 234 + 50], 128, 2);
    }
    Plexa::ImageData bgr = Image(416, 234, Plexa::kJovImageBgr888);
    ASSERT_EQ(Plexa::JovImageMallocAligned(bgr), 0);
    EXPECT_EQ(Plexa::JovImageResize(channel, src, bgr, Plexa::JovImageInterpolationType::kBilinear, -1),
              Plexa::kJovErrParam);  // types differ
    // Only one channel exists here, so the next number names none.
    EXPECT_EQ(Plexa::JovImageResize(channel + 1, src, dst, Plexa::JovImageInterpolationType::kBilinear, -1),
              Plexa::kJovErrParam);  // no such channel
    EXPECT_EQ(Plexa::JovImageDestroy(bgr), 0);
    EXPECT_EQ(Plexa::JovImageDestroy(dst), 0);
    EXPECT_EQ(Plexa::JovImageDestroy(src), 0);
    EXPECT_EQ(Plexa::JovDestroyChannel(channel), 0);
}

TEST_F(PlexaTest, EncoderGivesEachPicturesPacketAtOnce) {
    std::vector<std::uint8_t> picture(3110400, 0);
    // Fields in order: width, height, data size, memory location, image type and data; 3110400 is
    // the NV12 size of 1920x1080.
    Plexa::ImageData frame{1920, 1080, 3110400, Plexa::kJovMemHost, Plexa::kJovImageYuv420sp, picture.data()};
    Plexa::JovVenc venc;
    venc.SetChannel(25);
    venc.SetResolution(1920, 1080);
    ASSERT_EQ(venc.Init(), 0);
    // Its default resolution is valid, so the refusal can only come from the channel being taken.
    Plexa::JovVenc sameChannel;
    sameChannel.SetChannel(25);
    EXPECT_EQ(sameChannel.Init(), Plexa::kJovErrBusy);
    Plexa::JovVencStream stream{};
    // Nothing has been sent yet, so there is no packet to wait for.
    EXPECT_EQ(venc.GetStream(stream), Plexa::kJovErrNoData);
    // Forty pictures run past the default key frame interval of 30, so key frames are expected at
    // 0 and 30 and nowhere else.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(venc.SendFrame(frame), 0) << i;
        // Cleared on each round so that the values checked below come from this call.
        stream = Plexa::JovVencStream{};
        ASSERT_EQ(venc.GetStream(stream), 0) << i;
        EXPECT_GT(stream.size, 0u);
        EXPECT_EQ(stream.keyFrame, i % 30 == 0 ? 1u : 0u) << i;
        EXPECT_EQ(stream.pts, i);
        // Needed on each round: the next SendFrame returns kJovErrBusy while a packet is still
        // lent out.
        ASSERT_EQ(venc.ReleaseStream(stream), 0);
    }
    Plexa::ImageData small = frame;
    // The data size stays that of the full picture, so the width alone must cause the refusal.
    small.width = 1280;
    EXPECT_EQ(venc.SendFrame(small), Plexa::kJovErrParam);
}

TEST_F(PlexaTest, EncoderNeedsAContextAndAChannel) {
    Plexa::JovVenc noChannel;
    // The channel is still at its default of -1. A context is current, so Init gets as far as the
    // channel claim and fails there.
    EXPECT_EQ(noChannel.Init(), Plexa::kJovErrParam);
    // Leaves the framework initialised but without a context, so the error must be
    // kJovErrNoContext and not kJovErrNotInitialized.
    ASSERT_EQ(Plexa::JovDestroyContext(context_), 0);
    Plexa::JovVenc venc;
    venc.SetChannel(26);
    EXPECT_EQ(venc.Init(), Plexa::kJovErrNoContext);
}

TEST_F(PlexaTest, ModelRunsAndMatchesAPlainForwardPass) {
    // 64 inputs feed a layer of 32 outputs, then one of 8; the seed is 7.
    Plexa::ModelFile model = Plexa::GenerateModel(64, {32, 8}, 7);
    TempFile file(Plexa::EncodeModelFile(model));
    Plexa::JovDNNHandle handle{};
    ASSERT_EQ(Plexa::JovDNNModelInitialize(handle, file.Path()), 0);
    EXPECT_EQ(Plexa::JovDNNModelProcess(handle), Plexa::kJovErrParam);  // no buffers yet
    ASSERT_EQ(Plexa::JovDNNModelCreateInput(handle), 0);
    ASSERT_EQ(Plexa::JovDNNModelCreateOutput(handle), 0);
    ASSERT_EQ(handle.input.count, 64u);
    ASSERT_EQ(handle.output.count, 8u);
    ASSERT_EQ(Plexa::JovDNNModelProcess(handle), 0);

    // The test writes no input of its own, so the reference pass starts from the values in the
    // handle's input buffer.
    std::vector<float> x(handle.input.data, handle.input.data + 64);
    for (const Plexa::ModelLayer& layer : model.layers) {
        std::vector<float> y(layer.outputs);
        for (std::uint32_t o = 0; o < layer.outputs; ++o) {
            double sum = layer.bias[o];
            for (std::size_t i = 0; i < x.size(); ++i) {
                // Weights are stored one output after another: in the first layer, with 64 inputs,
                // output 2 and input 5 meet at 2 x 64 + 5 = 133.
                sum += static_cast<double>(layer.weights[o * x.size() + i]) * x[i];
            }
            // Activation 1 turns negative sums into zero; with other values the sum passes
            // unchanged.
            y[o] = layer.activation == 1 && sum < 0 ? 0.0f : static_cast<float>(sum);
        }
        // The outputs become the inputs of the next layer, so x shrinks from 64 values to 32 and
        // then to 8.
        x = y;
    }
    for (std::uint32_t o = 0; o < 8; ++o) {
        // The sums here are taken in double, so a small tolerance allows for rounding differences.
        EXPECT_NEAR(handle.output.data[o], x[o], 1e-4) << o;
    }
    EXPECT_EQ(Plexa::JovDNNRelease(handle), 0);
    EXPECT_EQ(handle.model, nullptr);
    EXPECT_EQ(Plexa::JovDNNRelease(handle), 0);  // twice is harmless
}

TEST_F(PlexaTest, BadModelFilesAreRefused) {
    std::string good = Plexa::EncodeModelFile(Plexa::GenerateModel(16, {8}, 1));
    // Overwrites four bytes, lowest byte first, in a copy of the good file: 65 is stored as 65, 0,
    // 0, 0. The offsets used below are 4 for the version, 8 for the layer count, 12 for the input
    // width, 16 for the width of the first layer and 20 for its activation.
    auto withU32 = [&](std::size_t offset, std::uint32_t v) {
        std::string s = good;
        for (std::size_t i = 0; i < 4; ++i) {
            s[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return s;
    };
    // Each case damages one thing in an otherwise valid file, so a refusal points to the one check
    // it is meant for.
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty", "", Plexa::kJovErrFormat},
        {"magic", "XXNN" + good.substr(4), Plexa::kJovErrFormat},
        {"version", withU32(4, 2), Plexa::kJovErrFormat},
        {"no layers", withU32(8, 0), Plexa::kJovErrFormat},
        {"too many layers", withU32(8, 65), Plexa::kJovErrFormat},
        {"huge input", withU32(12, 0xFFFFFFFFu), Plexa::kJovErrFormat},
        {"huge layer", withU32(16, 65536), Plexa::kJovErrFormat},  // sizes beyond the file
        {"activation", withU32(20, 9), Plexa::kJovErrFormat},
        {"truncated", good.substr(0, good.size() - 1), Plexa::kJovErrFormat},
        {"trailing", good + "x", Plexa::kJovErrFormat},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        Plexa::JovDNNHandle handle{};
        EXPECT_EQ(Plexa::JovDNNModelInitialize(handle, file.Path()), c.code) << c.name;
        // A refused file must leave the handle without a model, since there is nothing for the
        // caller to release.
        EXPECT_EQ(handle.model, nullptr) << c.name;
    }
    Plexa::JovDNNHandle handle{};
    EXPECT_EQ(Plexa::JovDNNModelInitialize(handle, "/nonexistent/model.pxnn"), Plexa::kJovErrFile);
    // A directory counts as a file error like a missing path, not as a format error.
    EXPECT_EQ(Plexa::JovDNNModelInitialize(handle, "/tmp"), Plexa::kJovErrFile);
}

TEST(PlexaYaml, ReadsKeysAndValues) {
    TempFile file("runTimes: 45\nVRS:\n  Level: 2\nNPU:\n  Level: 10\n  File: ./m.pxnn\nCPU: 3\n");
    Plexa::JovYamlNode root(file.Path());
    EXPECT_TRUE(root.HasKey("VRS"));
    EXPECT_FALSE(root.HasKey("VENC"));
    EXPECT_EQ(root["runTimes"].AsUint(), 45u);
    EXPECT_EQ(root["VRS"]["Level"].AsUint(), 2u);
    EXPECT_EQ(root["NPU"]["File"].AsString(), "./m.pxnn");
    EXPECT_FALSE(root["CPU"].HasKey("Level"));  // a scalar holds no keys
    EXPECT_THROW(root["VENC"], Plexa::JovYamlException);
    // VRS holds a map, and only scalars can be converted.
    EXPECT_THROW(root["VRS"].AsUint(), Plexa::JovYamlException);
}

TEST(PlexaYaml, UnsignedValues) {
    // The accepted values include both ends of the range. The refused ones fail for different
    // reasons: 4294967296 is one too large, the twenty-digit number is too long, -1, 1.5, abc and
    // 0x10 contain characters other than digits, the quoted empty string has no digits, and the
    // list and the null are not scalars.
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {"0", true, 0},           {"10", true, 10},     {"4294967295", true, 4294967295u},
        {"4294967296", false, 0}, {"-1", false, 0},     {"99999999999999999999", false, 0},
        {"1.5", false, 0},        {"abc", false, 0},    {"\"\"", false, 0},
        {"0x10", false, 0},       {"[1, 2]", false, 0}, {"~", false, 0},
    };
    for (const Case& c : cases) {
        TempFile file(std::string("v: ") + c.text + "\n");
        Plexa::JovYamlNode root(file.Path());
        if (c.ok) {
            EXPECT_EQ(root["v"].AsUint(), c.value) << c.text;
        } else {
            // Loading the file is outside the EXPECT_THROW, so the exception must come from the
            // lookup or conversion and not from parsing.
            EXPECT_THROW(root["v"].AsUint(), Plexa::JovYamlException) << c.text;
        }
    }
}

TEST(PlexaYaml, MissingAndBrokenFiles) {
    EXPECT_THROW(Plexa::JovYamlNode("/nonexistent/Config.yaml"), Plexa::JovYamlException);
    // The list is never closed, so the parser must fail.
    TempFile broken("VRS: [1, 2\n");
    EXPECT_THROW(Plexa::JovYamlNode(broken.Path()), Plexa::JovYamlException);
    EXPECT_THROW(Plexa::JovYamlNode("/tmp"), Plexa::JovYamlException);  // a directory
    // About 200000 bytes, well below the size limit of one mebibyte, so the refusal must come from
    // the parser.
    TempFile deep("VRS: " + std::string(100000, '[') + std::string(100000, ']') + "\n");
    EXPECT_THROW(Plexa::JovYamlNode(deep.Path()), Plexa::JovYamlException);  // no unbounded recursion
    // An empty file is valid and loads as a null node, which has no keys.
    TempFile empty;
    Plexa::JovYamlNode root(empty.Path());
    EXPECT_FALSE(root.HasKey("VRS"));
}

TEST(PlexaLog, CodesOfModeAndLevel) {
    using ara::log::LogLevel;
    using ara::log::LogMode;
    // The codes follow the order of the levels, from 0 for off upwards; 99 lies past the end and
    // is held at verbose.
    EXPECT_EQ(Plexa::ParseLogLevel(4), LogLevel::kInfo);
    EXPECT_EQ(Plexa::ParseLogLevel(0), LogLevel::kOff);
    EXPECT_EQ(Plexa::ParseLogLevel(5), LogLevel::kDebug);
    EXPECT_EQ(Plexa::ParseLogLevel(99), LogLevel::kVerbose);
    // Modes are bits that can be combined: 4 is the console, so 6 adds the file bit 2. Code 8 has
    // none of the three low bits and falls back to the console, like 0.
    EXPECT_EQ(Plexa::ParseLogMode(6), LogMode::kFile | LogMode::kConsole);
    EXPECT_EQ(Plexa::ParseLogMode(4), LogMode::kConsole);
    EXPECT_EQ(Plexa::ParseLogMode(0), LogMode::kConsole);
    EXPECT_EQ(Plexa::ParseLogMode(8), LogMode::kConsole);
}

}  // namespace
