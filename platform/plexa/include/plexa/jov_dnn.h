#ifndef PLEXA_JOV_DNN_H
#define PLEXA_JOV_DNN_H

// Neural-network model inference of the framework. A model file holds dense
// layers (see plexa/model_file.h); one JovDNNModelProcess runs them all on
// the input buffer and leaves the result in the output buffer.

#include <cstdint>

#include "plexa/jov_base.h"

namespace Plexa {

struct JovDNNBuffer {
    float* data;
    std::uint32_t count;  // floats
};

struct JovDNNHandle {
    void* model;  // framework-owned; null before JovDNNModelInitialize
    JovDNNBuffer input;
    JovDNNBuffer output;
};

// Loads the model file into the handle (in the current context).
int JovDNNModelInitialize(JovDNNHandle& handle, const std::string& modelPath);
// The input buffer, filled with the model's fixed test pattern.
int JovDNNModelCreateInput(JovDNNHandle& handle);
int JovDNNModelCreateOutput(JovDNNHandle& handle);
// One inference; complete on return.
int JovDNNModelProcess(JovDNNHandle& handle);
// Frees the model and both buffers; a handle never initialised is fine.
int JovDNNRelease(JovDNNHandle& handle);

}  // namespace Plexa

#endif
