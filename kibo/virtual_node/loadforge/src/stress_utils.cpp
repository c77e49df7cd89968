/*
 * Helpers shared by the load workers: zero-filled pictures, a context opened for the calling
 * thread, and a rate stored under the record's lock.
 */
#include "stress_utils.h"

#include "plexa/plexa.h"

namespace loadforge {

void RandomCvImg(std::uint32_t width, std::uint32_t height, std::uint32_t imageType,
                 std::vector<std::uint8_t>& frame) {
    // Swapping with a temporary gives the old memory back, which clear() would not, and leaves the
    // frame empty on both error paths.
    std::vector<std::uint8_t>().swap(frame);
    std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (imageType == Plexa::kJovImageBgr888) {
        frame.assign(pixels * 3, 0);
    } else if (imageType == Plexa::kJovImageYuv420sp) {
        if (width % 2 != 0 || height % 2 != 0) {
            PLEXA_LOG_ERROR << "For yuv420sp image, width and height should be even number";
            return;
        }
        // For 1920 x 1080: 2073600 * 3 / 2 = 3110400 bytes.
        frame.assign(pixels * 3 / 2, 0);
    } else {
        PLEXA_LOG_ERROR << "Unsupported image type " << imageType;
    }
}

void PublishRate(kibo::StressRegister& record, std::uint32_t index, double rate) {
    std::lock_guard<std::mutex> lock(record.mtx);
    // An index without a slot is ignored instead of writing past the vector.
    if (index < record.threadFps.size()) {
        record.threadFps[index] = rate;
    }
}

bool OpenCurrentContext(Plexa::JovContext& context, const char* caller) {
    int ret = Plexa::JovCreateContext(context);
    if (ret != 0) {
        PLEXA_LOG_AS(LogError, caller) << "JovCreateContext fail"
                                       << ", ret = " << ret;
        return false;
    }
    ret = Plexa::JovSetCurrentContext(context);
    // On failure the created context stays with the caller, which has to destroy it.
    if (ret != 0) {
        PLEXA_LOG_AS(LogError, caller) << "JovSetCurrentContext fail"
                                       << ", ret = " << ret;
        return false;
    }
    return true;
}

}  // namespace loadforge
