#ifndef PLEXA_JOV_BASE_H
#define PLEXA_JOV_BASE_H

// Accelerator application framework, CPU implementation: the process-wide
// framework, per-thread contexts, image channels and image memory.
// Every operation returns kJovSuccess (0) or one of the JovError codes.

#include <cstdint>
#include <string>

namespace Plexa {

enum JovError : int {
    kJovSuccess = 0,
    kJovErrParam = 1001,           // a null, empty or out-of-range argument
    kJovErrNotInitialized = 1002,  // JovInitialize has not run (or JovRelease has)
    kJovErrNoContext = 1003,       // no current context on this thread, or an unknown context
    kJovErrBusy = 1004,            // already initialised, allocated or in use
    kJovErrNoResource = 1005,      // every context, channel or encoder slot is taken
    kJovErrNoMemory = 1006,
    kJovErrBackend = 1007,   // the image, video or model back-end failed
    kJovErrNoData = 1008,    // no output is ready
    kJovErrFile = 1009,      // a file could not be opened or read
    kJovErrFormat = 1010,    // a file or image does not have the expected layout
    kJovErrNotOwner = 1011,  // the channel belongs to another context
    kJovErrInjected = 1099,  // failure injected through TIX_PLEXA_FAULT
};

const char* JovErrorText(int code);

constexpr std::uint32_t kJovMaxContexts = 64;
constexpr std::uint32_t kJovMaxChannels = 64;      // image-unit channels 0..63
constexpr std::uint32_t kJovMaxVencChannels = 64;  // encoder channels 0..63

struct JovContextParameters {
    std::string name;
    std::uint32_t deviceId;
    std::uint32_t flags;
};

// A context of the framework: the process context filled by JovInitialize,
// or a thread's context filled by JovCreateContext. handle 0: none.
struct JovContext {
    std::string name;
    std::uint32_t deviceId;
    std::uint64_t handle;
};

// Where image memory lives.
enum JovMemLocation : std::uint32_t {
    kJovMemHost = 0,    // memory of the caller
    kJovMemDevice = 1,  // accelerator memory, allocated by JovImageMallocAligned
};

enum JovImageType : std::uint32_t {
    kJovImageBgr888 = 0,    // 3 bytes per pixel
    kJovImageVrsNv12 = 1,   // image-unit picture: YUV 4:2:0, Y plane then interleaved UV
    kJovImageYuv420sp = 2,  // encoder picture: YUV 4:2:0 semi-planar (NV12)
};

struct ImageData {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t dataSize;
    std::uint32_t memLocation;  // JovMemLocation
    std::uint32_t imageType;    // JovImageType
    std::uint8_t* data;
};

// Bytes of an image of this size and type; 0 when the type is unknown, a
// size is 0, a YUV size is odd or the result does not fit in 32 bits.
std::uint32_t JovImageBytes(std::uint32_t width, std::uint32_t height, std::uint32_t imageType);

// Framework: once per process.
int JovInitialize(JovContext& context, JovContextParameters& params);
// Frees what is still open (with a warning naming it) and ends the framework.
int JovRelease(JovContext& context);

// Contexts. A created context becomes current for a thread with
// JovSetCurrentContext; later calls of that thread act in it.
int JovCreateContext(JovContext& context);
int JovSetCurrentContext(JovContext& context);
// Also frees the channels the context still holds.
int JovDestroyContext(JovContext& context);

// Image-unit channels, owned by the current context.
int JovCreateChannel(int& channel);
int JovDestroyChannel(int channel);

// Accelerator image memory for width, height and type (memLocation becomes
// kJovMemDevice, dataSize the image's bytes, the memory zero-filled).
int JovImageMallocAligned(ImageData& image);
int JovImageDestroy(ImageData& image);
// Copies the source's bytes into the destination's accelerator memory; the
// same image as both is accepted (its bytes are already there).
int JovMemcpyToVopu(const ImageData& src, ImageData& dst);

enum class JovImageInterpolationType : int { kNearest = 0, kBilinear = 1, kBicubic = 2 };

// Resizes src into dst on a channel of the current context; both images of
// one type (kJovImageVrsNv12, kJovImageYuv420sp or kJovImageBgr888). The
// work is complete on return; timeoutMs -1 waits for it (the only mode here).
int JovImageResize(int channel, const ImageData& src, ImageData& dst, JovImageInterpolationType interpolation,
                   int timeoutMs);

}  // namespace Plexa

#endif
