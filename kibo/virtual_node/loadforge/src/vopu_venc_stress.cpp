/*
 * Loads the video encoder: each worker encodes the same zero-filled 1920x1080 YUV picture until
 * the stop flag is set or a step fails. RunRateWindow times the send, fetch and release of a
 * picture as one operation and publishes the rate into the shared record. Every worker has its own
 * context, encoder and channel, and a failed init takes the same way out as a finished run.
 */
#include "vopu_venc_stress.h"

#include <memory>

#include "plexa/plexa.h"
#include "stress_utils.h"

namespace loadforge {
namespace {

constexpr int kFail = 10;

// One picture through the encoder: send, fetch, hand back (logged as the worker's).
int EncodeOnce(Plexa::JovVenc& encoder, const Plexa::ImageData& image) {
    int ret = encoder.SendFrame(image);
    if (ret != 0) {
        PLEXA_LOG_AS(LogError, "VencProcess") << "venc SendFrame fail"
                                              << ", ret = " << ret;
        return ret;
    }
    Plexa::JovVencStream stream{};
    ret = encoder.GetStream(stream);
    if (ret != 0) {
        PLEXA_LOG_AS(LogError, "VencProcess") << "venc GetStream fail"
                                              << ", ret = " << ret;
        return ret;
    }
    ret = encoder.ReleaseStream(stream);
    if (ret != 0) {
        PLEXA_LOG_AS(LogError, "VencProcess") << "venc ReleaseStream fail"
                                              << ", ret = " << ret;
    }
    return ret;
}

}  // namespace

void runVencStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                   const std::atomic<std::int32_t>& stopFlag) {
    PLEXA_LOG_INFO << "VOPU VENC threadNum: " << record.threadNum << " , venc Process start...";
    for (std::uint32_t i = 0; i < record.threadNum; ++i) {
        // The threads hold references to the record and the flag, so both must stay alive until
        // the threads are joined.
        threads.emplace_back(VencProcess, std::ref(record), i, std::cref(stopFlag));
    }
}

// Frees nothing on failure: VencProcess drops the encoder and the context whatever the result. The
// context has to be current before the encoder is initialised.
int VencInit(Plexa::JovContext& context, Plexa::JovVenc& encoder) {
    if (!OpenCurrentContext(context, __func__)) {
        return kFail;
    }
    const int ret = encoder.Init();
    if (ret != 0) {
        PLEXA_LOG_ERROR << "venc init fail"
                        << ", ret = " << ret;
        return kFail;
    }
    return 0;
}

void VencProcess(kibo::StressRegister& record, std::uint32_t index,
                 const std::atomic<std::int32_t>& stopFlag) {
    Plexa::JovContext context{};
    std::vector<std::uint8_t> frame;
    auto encoder = std::make_unique<Plexa::JovVenc>();
    // Worker 2 gets channel 25 + 2 = 27, so no two workers of this kind share one. Channel and
    // resolution are set before VencInit calls Init.
    encoder->SetChannel(kVencFirstChannel + static_cast<std::int32_t>(index));
    encoder->SetResolution(1920, 1080);
    if (VencInit(context, *encoder) == 0) {
        RandomCvImg(1920, 1080, Plexa::kJovImageYuv420sp, frame);
        // The image carries a raw pointer into frame, so frame must not be resized or destroyed
        // while the loop runs.
        Plexa::ImageData image{1920,
                               1080,
                               static_cast<std::uint32_t>(frame.size()),
                               Plexa::kJovMemHost,
                               Plexa::kJovImageYuv420sp,
                               frame.data()};
        int ret = RunRateWindow(record, index, stopFlag, [&] { return EncodeOnce(*encoder, image); });
        if (ret != 0) {
            PublishRate(record, index, 0.0);  // a dead worker shows no rate
        }
    }
    // The encoder was initialised under this context, so it is destroyed first.
    encoder.reset();
    // A zero handle means the context was never created.
    if (context.handle != 0) {
        int ret = Plexa::JovDestroyContext(context);
        if (ret != 0) {
            PLEXA_LOG_ERROR << "JovDestroyContext failed"
                            << ", ret = " << ret;
        }
    }
}

}  // namespace loadforge
