// Model inference with Eigen: each dense layer is one matrix-vector product,
// its bias and its activation.

#include <Eigen/Core>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "plexa/jov_dnn.h"
#include "plexa/model_file.h"
#include "plexa/plexa_log.h"

namespace Plexa {
namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The handle holds this behind an untyped pointer. The scratch vectors carry results from layer to
// layer, so two calls of JovDNNModelProcess on one handle must not overlap.
struct Model {
    ModelFile file;
    Eigen::VectorXf scratch[2];
};

// The contents are uninitialised, so callers fill or clear them. Memory from posix_memalign goes
// back through std::free, as JovDNNRelease does.
float* AllocFloats(std::uint32_t count) {
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, static_cast<std::size_t>(count) * sizeof(float)) != 0) {
        return nullptr;
    }
    return static_cast<float*>(memory);
}

}  // namespace

int JovDNNModelInitialize(JovDNNHandle& handle, const std::string& modelPath) {
    if (internal::InjectFault(internal::FaultOp::kDnnInit)) {
        return kJovErrInjected;
    }
    if (handle.model != nullptr) {
        return kJovErrBusy;
    }
    if (internal::CurrentContext() == 0) {
        return internal::MissingContextCode();
    }
    auto model = std::make_unique<Model>();
    std::string error;
    int ret = ReadModelFile(modelPath, model->file, error);
    if (ret != kJovSuccess) {
        PLEXA_LOG_ERROR << error;
        return ret;
    }
    // Both scratch vectors get the largest width in the model, so either can take any layer's
    // result without resizing. An input of 784 with layers of 128 and 10 gives 784.
    std::uint32_t widest = model->file.inputs;
    for (const ModelLayer& layer : model->file.layers) {
        widest = layer.outputs > widest ? layer.outputs : widest;
    }
    model->scratch[0].resize(widest);
    model->scratch[1].resize(widest);
    // Ownership passes to the handle only after every check. On an earlier return the unique_ptr
    // frees the model and handle.model stays null.
    handle.model = model.release();
    handle.input = JovDNNBuffer{nullptr, 0};
    handle.output = JovDNNBuffer{nullptr, 0};
    internal::CountModel(1);
    return kJovSuccess;
}

int JovDNNModelCreateInput(JovDNNHandle& handle) {
    auto* model = static_cast<Model*>(handle.model);
    if (model == nullptr) {
        return kJovErrNotInitialized;
    }
    if (handle.input.data != nullptr) {
        return kJovErrBusy;
    }
    std::uint32_t count = model->file.inputs;
    float* data = AllocFloats(count);
    if (data == nullptr) {
        return kJovErrNoMemory;
    }
    // A fixed pattern in [-1, 1): the same input for every run of the model.
    for (std::uint32_t i = 0; i < count; ++i) {
        // 37 is odd, so 64 consecutive elements take 64 different values: i = 0, 1, 2 give -1,
        // 5/32 and -22/32. The cast to int comes first because 0 - 32 would wrap in unsigned
        // arithmetic.
        data[i] = static_cast<float>(static_cast<int>((i * 37U) % 64U) - 32) / 32.0f;
    }
    handle.input = JovDNNBuffer{data, count};
    return kJovSuccess;
}

int JovDNNModelCreateOutput(JovDNNHandle& handle) {
    auto* model = static_cast<Model*>(handle.model);
    if (model == nullptr) {
        return kJovErrNotInitialized;
    }
    if (handle.output.data != nullptr) {
        return kJovErrBusy;
    }
    // back() needs at least one layer, which ReadModelFile ensures by rejecting a layer count of
    // zero.
    std::uint32_t count = model->file.layers.back().outputs;
    float* data = AllocFloats(count);
    if (data == nullptr) {
        return kJovErrNoMemory;
    }
    std::memset(data, 0, static_cast<std::size_t>(count) * sizeof(float));
    handle.output = JovDNNBuffer{data, count};
    return kJovSuccess;
}

int JovDNNModelProcess(JovDNNHandle& handle) {
    if (internal::InjectFault(internal::FaultOp::kDnnProcess)) {
        return kJovErrInjected;
    }
    auto* model = static_cast<Model*>(handle.model);
    if (model == nullptr) {
        return kJovErrNotInitialized;
    }
    // The maps below combine these pointers with the model's sizes, so a buffer with a smaller
    // count would be overrun.
    if (handle.input.data == nullptr || handle.output.data == nullptr ||
        handle.input.count != model->file.inputs ||
        handle.output.count != model->file.layers.back().outputs) {
        return kJovErrParam;
    }
    std::uint32_t width = model->file.inputs;
    const std::size_t last = model->file.layers.size() - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        const ModelLayer& layer = model->file.layers[i];
        Eigen::Map<const RowMatrix> w(layer.weights.data(), layer.outputs, width);
        Eigen::Map<const Eigen::VectorXf> b(layer.bias.data(), layer.outputs);
        Eigen::Map<const Eigen::VectorXf> in(i == 0 ? handle.input.data : model->scratch[(i - 1) % 2].data(),
                                             width);
        // Three layers run input to scratch[0], scratch[0] to scratch[1], scratch[1] to output; a
        // single layer goes straight from input to output. No layer reads the scratch vector it
        // writes, which noalias() relies on.
        float* target = i == last ? handle.output.data : model->scratch[i % 2].data();
        Eigen::Map<Eigen::VectorXf> out(target, layer.outputs);
        out.noalias() = w * in;
        out += b;
        if (layer.activation == 1) {
            out = out.cwiseMax(0.0f);
        }
        width = layer.outputs;
    }
    return kJovSuccess;
}

// Accepts a partly built handle and repeated calls: std::free takes null, the buffers are nulled,
// and the model count drops only if a model was present.
int JovDNNRelease(JovDNNHandle& handle) {
    std::free(handle.input.data);
    std::free(handle.output.data);
    handle.input = JovDNNBuffer{nullptr, 0};
    handle.output = JovDNNBuffer{nullptr, 0};
    if (handle.model != nullptr) {
        delete static_cast<Model*>(handle.model);
        handle.model = nullptr;
        internal::CountModel(-1);
    }
    return kJovSuccess;
}

}  // namespace Plexa
