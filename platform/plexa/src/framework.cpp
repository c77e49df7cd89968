// Framework, contexts, image channels, image memory and the image resize
// (libswscale).

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "internal.h"
#include "plexa/jov_base.h"
#include "plexa/plexa_log.h"

namespace Plexa {
namespace {

// What one image channel keeps between resizes.
struct ChannelState {
    // Handle of the context that created the channel. JovImageResize and JovDestroyChannel refuse
    // a thread whose current context is a different one.
    std::uint64_t owner{0};
    std::mutex mutex;  // held while the channel resizes
    // Null until the first resize; sws_freeContext accepts null, so a channel that never resized
    // can be destroyed too.
    SwsContext* sws{nullptr};
    ~ChannelState() { sws_freeContext(sws); }
};

// Process-wide bookkeeping, with the mutex guarding every other member. JovImageResize lets go of
// it before taking a channel's own mutex, so a long scaling run does not hold up calls on other
// channels.
struct Framework {
    std::mutex mutex;
    bool initialized{false};
    std::uint64_t processHandle{0};
    // Not reset by JovRelease, so handles are not reused after a new JovInitialize and a thread's
    // leftover current handle cannot match a new context. It starts at 1 because 0 stands for
    // "none". The first JovInitialize takes 1 and the first context after it takes 2, named
    // "ctx2".
    std::uint64_t nextHandle{1};
    std::set<std::uint64_t> contexts;
    // Shared ownership lets a slot be emptied while a resize that has already copied the pointer
    // runs to its end.
    std::shared_ptr<ChannelState> channels[kJovMaxChannels];
    // Context handle that holds each encoder slot, 0 when the slot is free.
    std::uint64_t vencOwners[kJovMaxVencChannels]{};
    // Blocks handed out by JovImageMallocAligned and not yet freed. Lookups here tell framework
    // memory from foreign pointers.
    std::set<const void*> images;
    // JovRelease reports this count but leaves it as it is: a model belongs to its JovDNNHandle,
    // and a later JovDNNRelease still counts it down.
    int models{0};
};

// Allocated on first use and never deleted, so calls made while static objects are being destroyed
// at exit still find it.
Framework& State() {
    static Framework* framework = new Framework();
    return *framework;
}

// Only a number, which goes stale when another thread destroys the context or the framework is
// released. Look it up in Framework::contexts before relying on it.
thread_local std::uint64_t t_current = 0;

// Each array is indexed by the value of FaultOp. The mutex guards the call counters, the
// first-call times and the failedAfter flags, which change after the plan is built.
struct FaultPlan {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<std::uint64_t> failAt[static_cast<int>(internal::FaultOp::kCount)];
    // "op@ms": the first call that comes ms or more after the operation's first call.
    std::vector<std::chrono::milliseconds> failAfter[static_cast<int>(internal::FaultOp::kCount)];
    // Runs parallel to failAfter, one flag per entry, so that each timed entry fires once and
    // later calls pass again.
    std::vector<bool> failedAfter[static_cast<int>(internal::FaultOp::kCount)];
    std::uint64_t calls[static_cast<int>(internal::FaultOp::kCount)]{};
    Clock::time_point firstCall[static_cast<int>(internal::FaultOp::kCount)]{};
    // Written only while Faults() builds the plan, which lets InjectFault read it without the
    // lock.
    bool any{false};
};

// The position in this table is the FaultOp value, so the order must follow the enum. The
// assertion below checks only the number of names, not their order.
const char* const kFaultNames[] = {
    "initialize", "release",   "create_context", "set_context", "create_channel", "image_malloc", "memcpy",
    "resize",     "venc_init", "venc_send",      "venc_get",    "dnn_init",       "dnn_process"};
static_assert(sizeof(kFaultNames) / sizeof(kFaultNames[0]) == static_cast<int>(internal::FaultOp::kCount),
              "one name per fault operation");

// The variable is parsed once, on the first call; later changes to the environment have no effect.
// "resize:3,memcpy@500" splits at the comma into a failure of the third resize and a failure of
// the first memcpy at least 500 ms after the first one.
FaultPlan& Faults() {
    static FaultPlan* plan = [] {
        auto* p = new FaultPlan();
        const char* env = std::getenv("TIX_PLEXA_FAULT");
        std::string entries = env == nullptr ? "" : env;
        std::size_t pos = 0;
        while (pos < entries.size()) {
            std::size_t end = entries.find(',', pos);
            std::string item = entries.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? entries.size() : end + 1;
            std::size_t colon = item.find_first_of(":@");
            bool known = false;
            // The text after the separator must be one to ten digits. The length limit keeps the
            // number within 64 bits, also once the milliseconds are converted to the clock's finer
            // unit for comparison.
            if (colon != std::string::npos && colon + 1 < item.size() &&
                item.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
                item.size() - colon < 12) {
                std::string name = item.substr(0, colon);
                std::uint64_t n = std::strtoull(item.c_str() + colon + 1, nullptr, 10);
                for (int i = 0; i < static_cast<int>(internal::FaultOp::kCount); ++i) {
                    // Zero is refused because calls count from 1, so "resize:0" ends up in the
                    // warning below like an unknown name.
                    if (name == kFaultNames[i] && n > 0) {
                        if (item[colon] == ':') {
                            p->failAt[i].push_back(n);
                        } else {
                            p->failAfter[i].push_back(std::chrono::milliseconds(n));
                            p->failedAfter[i].push_back(false);
                        }
                        p->any = true;
                        known = true;
                    }
                }
            }
            if (!known && !item.empty()) {
                PLEXA_LOG_WARN << "TIX_PLEXA_FAULT: ignored entry \"" << item << "\"";
            }
        }
        return p;
    }();
    return *plan;
}

// Returns -1 for a value outside the enum, for example one cast from an integer; JovImageResize
// turns that into kJovErrParam.
int SwsFlags(JovImageInterpolationType interpolation) {
    switch (interpolation) {
        case JovImageInterpolationType::kNearest:
            return SWS_POINT;
        case JovImageInterpolationType::kBilinear:
            return SWS_BILINEAR;
        case JovImageInterpolationType::kBicubic:
            return SWS_BICUBIC;
    }
    return -1;
}

// Plane pointers and strides of an image for libswscale.
void Planes(const ImageData& image, std::uint8_t* planes[4], int strides[4]) {
    // libswscale takes arrays of four planes, so the entries that the format does not use are
    // cleared.
    for (int i = 0; i < 4; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
    }
    planes[0] = image.data;
    if (image.imageType == kJovImageBgr888) {
        strides[0] = static_cast<int>(image.width * 3);
    } else {
        strides[0] = static_cast<int>(image.width);
        // The interleaved chroma follows the luma without padding. At 640x480 it starts at byte
        // 307200 and has 240 rows of 640 bytes, hence the same stride as the luma.
        planes[1] = image.data + static_cast<std::size_t>(image.width) * image.height;
        strides[1] = static_cast<int>(image.width);
    }
}

// The test for a zero dataSize is needed because JovImageBytes returns 0 for bad dimensions or
// types, which would otherwise match an empty image.
bool ImageReady(const ImageData& image) {
    return image.data != nullptr && image.dataSize != 0 &&
           JovImageBytes(image.width, image.height, image.imageType) == image.dataSize;
}

}  // namespace

namespace internal {

// Calls are counted only when the plan has at least one valid entry. Callers ask before doing any
// work, so an injected failure leaves their state unchanged.
bool InjectFault(FaultOp op) {
    FaultPlan& plan = Faults();
    if (!plan.any) {
        return false;
    }
    std::lock_guard<std::mutex> lock(plan.mutex);
    int i = static_cast<int>(op);
    std::uint64_t call = ++plan.calls[i];
    const auto now = FaultPlan::Clock::now();
    if (call == 1U) {
        plan.firstCall[i] = now;
    }
    bool fail = false;
    for (std::uint64_t n : plan.failAt[i]) {
        fail = fail || n == call;
    }
    // No early exit: every entry that is due gets marked in the same call, so two expired entries
    // cause one failure, not two. The first call has an elapsed time of zero and cannot fail here,
    // as the delays are at least 1 ms.
    for (std::size_t k = 0; k < plan.failAfter[i].size(); ++k) {
        if (!plan.failedAfter[i][k] && now - plan.firstCall[i] >= plan.failAfter[i][k]) {
            plan.failedAfter[i][k] = true;
            fail = true;
        }
    }
    return fail;
}

// The lock is gone on return, so the answer can be outdated if another thread destroys the context
// meanwhile.
std::uint64_t CurrentContext() {
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (!fw.initialized || fw.contexts.count(t_current) == 0) {
        return 0;
    }
    return t_current;
}

// Meant to be called after CurrentContext() returned 0, which does not tell the two causes apart.
int MissingContextCode() {
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    return fw.initialized ? kJovErrNoContext : kJovErrNotInitialized;
}

// The context must be a non-zero handle, since 0 marks a free slot. Its existence is not checked
// here.
int ClaimVencChannel(std::int32_t channel, std::uint64_t context) {
    if (channel < 0 || static_cast<std::uint32_t>(channel) >= kJovMaxVencChannels) {
        return kJovErrParam;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (fw.vencOwners[channel] != 0) {
        return kJovErrBusy;
    }
    fw.vencOwners[channel] = context;
    return kJovSuccess;
}

// Does not check who holds the slot, so the caller must be its holder. A free slot or an index out
// of range is left alone.
void ReleaseVencChannel(std::int32_t channel) {
    if (channel < 0 || static_cast<std::uint32_t>(channel) >= kJovMaxVencChannels) {
        return;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    fw.vencOwners[channel] = 0;
}

void CountModel(int delta) {
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    fw.models += delta;
}

}  // namespace internal

const char* JovErrorText(int code) {
    switch (code) {
        case kJovSuccess:
            return "success";
        case kJovErrParam:
            return "invalid argument";
        case kJovErrNotInitialized:
            return "framework not initialised";
        case kJovErrNoContext:
            return "no current context";
        case kJovErrBusy:
            return "already in use";
        case kJovErrNoResource:
            return "no free slot";
        case kJovErrNoMemory:
            return "out of memory";
        case kJovErrBackend:
            return "back-end failure";
        case kJovErrNoData:
            return "no output ready";
        case kJovErrFile:
            return "file not readable";
        case kJovErrFormat:
            return "bad format";
        case kJovErrNotOwner:
            return "not owned by the current context";
        case kJovErrInjected:
            return "injected failure";
        default:
            return "unknown error";
    }
}

std::uint32_t JovImageBytes(std::uint32_t width, std::uint32_t height, std::uint32_t imageType) {
    if (width == 0 || height == 0) {
        return 0;
    }
    // Computed in 64 bits because 3 bytes per pixel can pass the 32-bit range: 40000x40000 BGR
    // needs 4.8e9 bytes and yields 0.
    std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    std::uint64_t bytes = 0;
    switch (imageType) {
        case kJovImageBgr888:
            bytes = pixels * 3;
            break;
        case kJovImageVrsNv12:
        case kJovImageYuv420sp:
            // Chroma is halved in both directions, so odd sizes have no exact layout. 640x480
            // gives 307200 * 3 / 2 = 460800 bytes.
            if (width % 2 != 0 || height % 2 != 0) {
                return 0;
            }
            bytes = pixels * 3 / 2;
            break;
        default:
            return 0;
    }
    return bytes > 0xFFFFFFFFULL ? 0 : static_cast<std::uint32_t>(bytes);
}

int JovInitialize(JovContext& context, JovContextParameters& params) {
    if (internal::InjectFault(internal::FaultOp::kInitialize)) {
        return kJovErrInjected;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (fw.initialized) {
        return kJovErrBusy;
    }
    fw.initialized = true;
    // This handle identifies the process-wide context that JovRelease expects back. It is not
    // added to contexts, so JovSetCurrentContext refuses it; threads need one from
    // JovCreateContext.
    fw.processHandle = fw.nextHandle++;
    context.handle = fw.processHandle;
    context.deviceId = params.deviceId;
    context.name = params.name.empty() ? "plexa" : params.name;
    return kJovSuccess;
}

int JovRelease(JovContext& context) {
    if (internal::InjectFault(internal::FaultOp::kRelease)) {
        return kJovErrInjected;
    }
    Framework& fw = State();
    std::size_t contexts = 0;
    std::size_t channels = 0;
    std::size_t encoders = 0;
    std::size_t images = 0;
    int models = 0;
    {
        std::lock_guard<std::mutex> lock(fw.mutex);
        if (!fw.initialized) {
            return kJovErrNotInitialized;
        }
        // Only the context filled in by JovInitialize can release the framework; handles from
        // JovCreateContext are rejected.
        if (context.handle != fw.processHandle) {
            return kJovErrParam;
        }
        contexts = fw.contexts.size();
        // Counts the open channels while closing them. A resize still running keeps its
        // ChannelState alive through its own reference.
        for (auto& channel : fw.channels) {
            channels += channel != nullptr ? 1U : 0U;
            channel.reset();
        }
        for (auto& owner : fw.vencOwners) {
            encoders += owner != 0 ? 1 : 0;
            owner = 0;
        }
        images = fw.images.size();
        // Frees images that were not destroyed. Any ImageData that still points at them must not
        // be used afterwards.
        for (const void* image : fw.images) {
            std::free(const_cast<void*>(image));
        }
        fw.images.clear();
        fw.contexts.clear();
        models = fw.models;
        fw.initialized = false;
        fw.processHandle = 0;
    }
    context.handle = 0;
    // Logged after the lock is released, from the counts copied under it. Leftovers do not change
    // the result, which is still success.
    if (contexts + channels + encoders + images != 0 || models != 0) {
        PLEXA_LOG_WARN << "released with resources still open: " << contexts << " contexts, " << channels
                       << " channels, " << encoders << " encoders, " << images << " images, " << models
                       << " models";
    }
    return kJovSuccess;
}

int JovCreateContext(JovContext& context) {
    if (internal::InjectFault(internal::FaultOp::kCreateContext)) {
        return kJovErrInjected;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (!fw.initialized) {
        return kJovErrNotInitialized;
    }
    if (fw.contexts.size() >= kJovMaxContexts) {
        return kJovErrNoResource;
    }
    // The new context is not made current; the thread has to call JovSetCurrentContext before it
    // can create channels.
    std::uint64_t handle = fw.nextHandle++;
    fw.contexts.insert(handle);
    context.handle = handle;
    context.deviceId = 0;
    context.name = "ctx" + std::to_string(handle);
    return kJovSuccess;
}

// Affects the calling thread only. Several threads may have the same context current and then
// share its channels.
int JovSetCurrentContext(JovContext& context) {
    if (internal::InjectFault(internal::FaultOp::kSetContext)) {
        return kJovErrInjected;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (!fw.initialized) {
        return kJovErrNotInitialized;
    }
    if (fw.contexts.count(context.handle) == 0) {
        return kJovErrNoContext;
    }
    t_current = context.handle;
    return kJovSuccess;
}

int JovDestroyContext(JovContext& context) {
    std::vector<std::shared_ptr<ChannelState>> dropped;
    Framework& fw = State();
    {
        std::lock_guard<std::mutex> lock(fw.mutex);
        if (!fw.initialized) {
            return kJovErrNotInitialized;
        }
        if (fw.contexts.erase(context.handle) == 0) {
            return kJovErrNoContext;
        }
        // Channels go with their context. Their states move into dropped, which outlives the
        // locked block, so the scaler contexts are freed without holding the framework mutex.
        for (auto& channel : fw.channels) {
            if (channel != nullptr && channel->owner == context.handle) {
                dropped.push_back(std::move(channel));
                channel.reset();
            }
        }
    }
    // Only this thread's copy can be cleared. Other threads keep the old handle, which no longer
    // matches an entry in contexts.
    if (t_current == context.handle) {
        t_current = 0;
    }
    context.handle = 0;
    return kJovSuccess;
}

int JovCreateChannel(int& channel) {
    if (internal::InjectFault(internal::FaultOp::kCreateChannel)) {
        return kJovErrInjected;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (!fw.initialized) {
        return kJovErrNotInitialized;
    }
    // Also catches a thread that never set a context, since 0 is never a handle in the set.
    if (fw.contexts.count(t_current) == 0) {
        return kJovErrNoContext;
    }
    // Takes the lowest free index, so the number of a destroyed channel is soon given out again.
    // The scaler itself is created by the first resize.
    for (std::uint32_t i = 0; i < kJovMaxChannels; ++i) {
        if (fw.channels[i] == nullptr) {
            fw.channels[i] = std::make_shared<ChannelState>();
            fw.channels[i]->owner = t_current;
            channel = static_cast<int>(i);
            return kJovSuccess;
        }
    }
    return kJovErrNoResource;
}

int JovDestroyChannel(int channel) {
    // Declared before the lock guard and therefore destroyed after it, so the scaler is freed once
    // the mutex is released.
    std::shared_ptr<ChannelState> dropped;
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (!fw.initialized) {
        return kJovErrNotInitialized;
    }
    if (channel < 0 || static_cast<std::uint32_t>(channel) >= kJovMaxChannels ||
        fw.channels[channel] == nullptr) {
        return kJovErrParam;
    }
    if (fw.channels[channel]->owner != t_current) {
        return kJovErrNotOwner;
    }
    dropped = std::move(fw.channels[channel]);
    fw.channels[channel].reset();
    return kJovSuccess;
}

// The caller sets width, height and imageType and leaves data null; a non-null pointer is refused
// so that it is not overwritten and lost. The framework must be initialised, but no current
// context is needed.
int JovImageMallocAligned(ImageData& image) {
    if (internal::InjectFault(internal::FaultOp::kImageMalloc)) {
        return kJovErrInjected;
    }
    if (image.data != nullptr) {
        return kJovErrBusy;
    }
    std::uint32_t bytes = JovImageBytes(image.width, image.height, image.imageType);
    if (bytes == 0) {
        return kJovErrParam;
    }
    Framework& fw = State();
    std::lock_guard<std::mutex> lock(fw.mutex);
    if (!fw.initialized) {
        return kJovErrNotInitialized;
    }
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, bytes) != 0) {
        return kJovErrNoMemory;
    }
    std::memset(memory, 0, bytes);
    fw.images.insert(memory);
    image.data = static_cast<std::uint8_t*>(memory);
    image.dataSize = bytes;
    image.memLocation = kJovMemDevice;
    return kJovSuccess;
}

int JovImageDestroy(ImageData& image) {
    if (image.data == nullptr) {
        return kJovErrParam;
    }
    Framework& fw = State();
    {
        std::lock_guard<std::mutex> lock(fw.mutex);
        // Erasing under the lock decides who frees: if two threads pass the same pointer, only one
        // finds it in the set. After JovRelease the set is empty, so old images are refused.
        if (fw.images.erase(image.data) == 0) {
            return kJovErrParam;  // not framework memory, or freed already
        }
    }
    std::free(image.data);
    image.data = nullptr;
    image.dataSize = 0;
    return kJovSuccess;
}

int JovMemcpyToVopu(const ImageData& src, ImageData& dst) {
    if (internal::InjectFault(internal::FaultOp::kMemcpy)) {
        return kJovErrInjected;
    }
    if (src.data == nullptr || src.dataSize == 0 || dst.data == nullptr) {
        return kJovErrParam;
    }
    Framework& fw = State();
    {
        std::lock_guard<std::mutex> lock(fw.mutex);
        if (!fw.initialized) {
            return kJovErrNotInitialized;
        }
        // Only the destination has to be framework memory; the source may be any readable buffer.
        if (fw.images.count(dst.data) == 0) {
            return kJovErrParam;
        }
    }
    // A larger destination is accepted and keeps its bytes beyond src.dataSize. Dimensions and
    // image types are not compared.
    if (dst.dataSize < src.dataSize) {
        return kJovErrParam;
    }
    if (src.data != dst.data) {
        std::memmove(dst.data, src.data, src.dataSize);
    }
    return kJovSuccess;
}

int JovImageResize(int channel, const ImageData& src, ImageData& dst, JovImageInterpolationType interpolation,
                   int timeoutMs) {
    if (internal::InjectFault(internal::FaultOp::kResize)) {
        return kJovErrInjected;
    }
    int flags = SwsFlags(interpolation);
    // Both images need data of exactly the size their dimensions call for, and the same type,
    // because this call scales without converting the format.
    if (flags < 0 || timeoutMs < -1 || !ImageReady(src) || !ImageReady(dst) ||
        src.imageType != dst.imageType) {
        return kJovErrParam;
    }
    std::shared_ptr<ChannelState> state;
    Framework& fw = State();
    {
        std::lock_guard<std::mutex> lock(fw.mutex);
        if (!fw.initialized) {
            return kJovErrNotInitialized;
        }
        if (channel < 0 || static_cast<std::uint32_t>(channel) >= kJovMaxChannels ||
            fw.channels[channel] == nullptr) {
            return kJovErrParam;
        }
        if (fw.channels[channel]->owner != t_current) {
            return kJovErrNotOwner;
        }
        // The copy keeps the channel state alive if the channel is destroyed during scaling. It is
        // declared before the guard on its mutex, so that mutex is unlocked before the last
        // reference can go away.
        state = fw.channels[channel];
    }
    AVPixelFormat format = src.imageType == kJovImageBgr888 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_NV12;
    std::lock_guard<std::mutex> lock(state->mutex);
    // Returns the old context when sizes, format and flags are unchanged, otherwise frees it and
    // builds a new one. The result must therefore replace the stored pointer, even when it is
    // null.
    state->sws = sws_getCachedContext(state->sws, static_cast<int>(src.width), static_cast<int>(src.height),
                                      format, static_cast<int>(dst.width), static_cast<int>(dst.height),
                                      format, flags, nullptr, nullptr, nullptr);
    if (state->sws == nullptr) {
        return kJovErrBackend;
    }
    std::uint8_t* srcPlanes[4];
    int srcStrides[4];
    std::uint8_t* dstPlanes[4];
    int dstStrides[4];
    Planes(src, srcPlanes, srcStrides);
    Planes(dst, dstPlanes, dstStrides);
    int rows =
        sws_scale(state->sws, srcPlanes, srcStrides, 0, static_cast<int>(src.height), dstPlanes, dstStrides);
    // The whole source goes in as one slice from row 0, so a complete run reports the full
    // destination height.
    return rows == static_cast<int>(dst.height) ? kJovSuccess : kJovErrBackend;
}

}  // namespace Plexa
