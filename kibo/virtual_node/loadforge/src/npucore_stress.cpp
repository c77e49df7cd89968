/*
 * Loads the NPU by running one model over and over in several threads. Each worker sets up its own
 * context and model handle, repeats the inference through RunRateWindow, which publishes the rate
 * into the shared record, and then releases both. Workers share only the record and the stop flag,
 * taken by reference, so both must outlive the threads.
 */
#include "npucore_stress.h"

#include "plexa/plexa.h"
#include "stress_utils.h"

namespace loadforge {
namespace {

constexpr int kFail = 10;

}  // namespace

void runNpuStress(kibo::StressRegister& record, std::vector<std::thread>& threads,
                  const std::atomic<std::int32_t>& stopFlag) {
    PLEXA_LOG_INFO << "Npucore threadNum: " << record.threadNum << " , Npucore Process start...";
    for (std::uint32_t i = 0; i < record.threadNum; ++i) {
        // std::thread copies its arguments, and neither the record (it holds a mutex) nor the
        // atomic flag can be copied, hence std::ref and std::cref.
        threads.emplace_back(NpuCoreStressNode, std::ref(record), i, std::cref(stopFlag));
    }
}

// Each step builds on the one before: context, current context, model, input, output. A failure
// after the context exists releases what was acquired here, so the worker returns without a
// release of its own.
int NpuCoreInit(Plexa::JovContext& context, Plexa::JovDNNHandle& handle, const std::string& modelPath) {
    if (Plexa::JovCreateContext(context) != 0) {
        PLEXA_LOG_ERROR << "Create context failed";
        return kFail;
    }
    if (Plexa::JovSetCurrentContext(context) != 0) {
        PLEXA_LOG_ERROR << "JovSetCurrentContext failed";
        NpuCoreRelease(context, handle);  // the context is not left behind
        return kFail;
    }
    if (Plexa::JovDNNModelInitialize(handle, modelPath) != 0) {
        PLEXA_LOG_ERROR << "[NpucoreStress] Init dnn model failed!";
        NpuCoreRelease(context, handle);
        return kFail;
    }
    if (Plexa::JovDNNModelCreateInput(handle) != 0) {
        PLEXA_LOG_ERROR << "Create input failed!";
        NpuCoreRelease(context, handle);
        return kFail;
    }
    if (Plexa::JovDNNModelCreateOutput(handle) != 0) {
        PLEXA_LOG_ERROR << "Create output failed!";
        NpuCoreRelease(context, handle);
        return kFail;
    }
    PLEXA_LOG_DEBUG << "[NpucoreStress] Initialize NpuStress finished.";
    return 0;
}

// Folds a failed inference into one code: a result of 7 comes back as 10, while a stop gives 0.
int NpuCoreInfe(kibo::StressRegister& record, std::uint32_t index, const std::atomic<std::int32_t>& stopFlag,
                Plexa::JovDNNHandle& handle) {
    int ret = RunRateWindow(record, index, stopFlag, [&] { return Plexa::JovDNNModelProcess(handle); });
    return ret == 0 ? 0 : kFail;
}

// The model goes before its context. A failure is logged but not returned, so a model that cannot
// be released does not keep the context from being destroyed.
int NpuCoreRelease(Plexa::JovContext& context, Plexa::JovDNNHandle& handle) {
    if (Plexa::JovDNNRelease(handle) != 0) {
        PLEXA_LOG_ERROR << "[NpucoreStress] NNProcessPipeline JovDNNRelease failed.";
    }
    // A zero handle means that no context is held.
    if (context.handle != 0 && Plexa::JovDestroyContext(context) != 0) {
        PLEXA_LOG_ERROR << "[NpucoreStress] JovDestroyContext failed.";
    }
    return 0;
}

void NpuCoreStressNode(kibo::StressRegister& record, std::uint32_t index,
                       const std::atomic<std::int32_t>& stopFlag) {
    Plexa::JovContext context{};
    Plexa::JovDNNHandle handle{};
    if (NpuCoreInit(context, handle, record.modelPath) != 0) {
        PLEXA_LOG_ERROR << "[NpucoreStress] NpuCore stress node initialize failed.";
        PublishRate(record, index, 0.0);
        return;
    }
    int ret = NpuCoreInfe(record, index, stopFlag, handle);
    NpuCoreRelease(context, handle);
    if (ret != 0) {
        PublishRate(record, index, 0.0);  // a dead worker shows no rate
        PLEXA_LOG_ERROR << "[NpucoreStress] NpuCore stress node inference failed.";
    }
}

}  // namespace loadforge
