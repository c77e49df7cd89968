/*
 * Loads the image resize unit: each worker scales one 1920x1080 device image to 416x234 until the
 * stop flag is set or a resize fails. VrsInit opens the context and the channel, VrsPerpare
 * allocates both images, RunRateWindow times the resizes and publishes the rate, and VrsRelease
 * frees the rest. A channel of -1, a null data pointer and a zero context handle mean "not held",
 * so a setup that broke off halfway can use the same release.
 */
#include "vopu_vrs_stress.h"

#include "plexa/plexa.h"
#include "stress_utils.h"

namespace loadforge {
namespace {

constexpr int kFail = 10;

// Describes the image before its memory is allocated; the data pointer is left alone, so it stays
// null until the allocation.
void SetResizeImage(Plexa::ImageData& image, std::uint32_t width, std::uint32_t height) {
    image.width = width;
    image.height = height;
    image.memLocation = Plexa::kJovMemDevice;
    image.imageType = Plexa::kJovImageVrsNv12;
}

// Frees what the worker holds, last acquired first; stops at the first
// failure, which it logs on behalf of the worker.
void VrsRelease(Plexa::JovContext& context, int& channel, Plexa::ImageData& source,
                Plexa::ImageData& destination) {
    int ret = 0;
    if (destination.data != nullptr && (ret = Plexa::JovImageDestroy(destination)) != 0) {
        PLEXA_LOG_AS(LogError, "VRSResize") << "JovImageDestroy(dstImage) failed"
                                            << ", ret = " << ret;
        return;
    }
    if (source.data != nullptr && (ret = Plexa::JovImageDestroy(source)) != 0) {
        PLEXA_LOG_AS(LogError, "VRSResize") << "JovImageDestroy(srcImage) failed"
                                            << ", ret = " << ret;
        return;
    }
    if (channel >= 0) {
        if ((ret = Plexa::JovDestroyChannel(channel)) != 0) {
            PLEXA_LOG_AS(LogError, "VRSResize") << "JovDestroyChannel failed"
                                                << ", ret = " << ret;
            return;
        }
        channel = -1;
    }
    if (context.handle != 0 && (ret = Plexa::JovDestroyContext(context)) != 0) {
        PLEXA_LOG_AS(LogError, "VRSResize") << "JovDestroyContext failed"
                                            << ", ret = " << ret;
    }
}

}  // namespace

void runVrsStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                  const std::atomic<std::int32_t>& stopFlag) {
    PLEXA_LOG_INFO << "VOPU VRS threadNum: " << record.threadNum << " , resize Process start...";
    for (std::uint32_t i = 0; i < record.threadNum; ++i) {
        // The record and the flag are passed as references, as neither can be copied into the
        // thread.
        threads.emplace_back(VRSResize, std::ref(record), i, std::cref(stopFlag));
    }
}

// Leaves the clean-up to VRSResize, which calls VrsRelease whatever is returned here.
int VrsInit(Plexa::JovContext& context, int& channel, std::vector<std::uint8_t>& frame) {
    if (!OpenCurrentContext(context, __func__)) {
        return kFail;
    }
    const int ret = Plexa::JovCreateChannel(channel);
    if (ret != 0) {
        PLEXA_LOG_ERROR << "JovCreateChannel fail"
                        << ", ret = " << ret;
        // Whatever the failed call left in it, the channel must read as not held, since VrsRelease
        // destroys any channel from 0 up.
        channel = -1;
        return kFail;
    }
    RandomCvImg(1920, 1080, Plexa::kJovImageBgr888, frame);
    return 0;
}

// Returns at the first failure and leaves the images already allocated to VrsRelease. It runs
// after VrsInit, on the same thread, so that the context is current.
int VrsPerpare(std::vector<std::uint8_t>& frame, Plexa::ImageData& source, Plexa::ImageData& destination) {
    (void)frame;  // the source reaches the image unit through its own memory, not through the frame
    SetResizeImage(source, 1920, 1080);
    int ret = Plexa::JovImageMallocAligned(source);
    if (ret != 0) {
        PLEXA_LOG_ERROR << "JovImageMallocAligned fail"
                        << ", ret = " << ret;
        return kFail;
    }
    ret = Plexa::JovMemcpyToVopu(source, source);
    if (ret != 0) {
        PLEXA_LOG_ERROR << "JovMemcpyToVopu fail"
                        << ", ret = " << ret;
        return kFail;
    }
    // 416 / 234 equals 1920 / 1080 (16:9), so the picture keeps its proportions.
    SetResizeImage(destination, 416, 234);
    ret = Plexa::JovImageMallocAligned(destination);
    if (ret != 0) {
        PLEXA_LOG_ERROR << "JovImageMallocAligned fail"
                        << ", ret = " << ret;
        return kFail;
    }
    return 0;
}

void VRSResize(kibo::StressRegister& record, std::uint32_t index, const std::atomic<std::int32_t>& stopFlag) {
    Plexa::JovContext context{};
    // Starts at -1 because VrsRelease takes 0 for a channel it has to destroy.
    int channel = -1;
    Plexa::ImageData source{};
    Plexa::ImageData destination{};
    std::vector<std::uint8_t> frame;
    // The && keeps VrsPerpare from running without a context and a channel.
    if (VrsInit(context, channel, frame) == 0 && VrsPerpare(frame, source, destination) == 0) {
        int ret = RunRateWindow(record, index, stopFlag, [&] {
            int r = Plexa::JovImageResize(channel, source, destination,
                                          Plexa::JovImageInterpolationType::kBilinear, -1);
            if (r != 0) {
                PLEXA_LOG_AS(LogError, "VRSResize") << "JovImageResize failed"
                                                    << ", ret = " << r;
            }
            // A non-zero result ends RunRateWindow, so a failing worker logs its resize error
            // once.
            return r;
        });
        if (ret != 0) {
            PublishRate(record, index, 0.0);  // a dead worker shows no rate
        }
    }
    // Outside the if, so that a failed setup is released too.
    VrsRelease(context, channel, source, destination);
}

}  // namespace loadforge
