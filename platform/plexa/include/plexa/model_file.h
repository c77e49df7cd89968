#ifndef PLEXA_MODEL_FILE_H
#define PLEXA_MODEL_FILE_H

// The framework's model file: dense layers, little-endian.
//   "PXNN", u32 version (1), u32 layer count (1..64), u32 input size,
//   per layer: u32 output size, u32 activation (0 none, 1 ReLU),
//   then per layer: output x input float32 weights (row by row) and
//   output float32 biases.
// Every size is 1..65536 and the file is at most 1 GiB; the file size must be
// exactly what the header says.

#include <cstdint>
#include <string>
#include <vector>

#include "plexa/jov_base.h"

namespace Plexa {

constexpr std::uint32_t kModelVersion = 1;
constexpr std::uint32_t kModelMaxLayers = 64;
constexpr std::uint32_t kModelMaxWidth = 65536;
constexpr std::uint64_t kModelMaxBytes = 1ULL << 30;

struct ModelLayer {
    std::uint32_t outputs;
    std::uint32_t activation;    // 0 none, 1 ReLU
    std::vector<float> weights;  // outputs x inputs, row by row
    std::vector<float> bias;
};

struct ModelFile {
    std::uint32_t inputs{0};
    std::vector<ModelLayer> layers;
};

// Reads and checks a model file: kJovSuccess, kJovErrFile (not readable) or
// kJovErrFormat (not a valid model), with the reason in error.
int ReadModelFile(const std::string& path, ModelFile& model, std::string& error);
// The file's bytes.
std::string EncodeModelFile(const ModelFile& model);
// Layers of the given widths with weights drawn from the seed (scaled so that
// activations stay of order one); ReLU on every layer but the last.
ModelFile GenerateModel(std::uint32_t inputs, const std::vector<std::uint32_t>& widths, std::uint32_t seed);

}  // namespace Plexa

#endif
