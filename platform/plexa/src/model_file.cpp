/*
 * Reads, writes and generates dense-layer model files. Reading first checks the header and the
 * layer table against the real file size and only then allocates and fills the weights, so a
 * header cannot demand more memory than the file's length justifies. Writing produces the same
 * layout through the matching byte helpers, and generated models can be passed straight to it. In
 * all three, the inputs of a layer are the outputs of the one before it, so the layer order fixes
 * the size of every weight block.
 */
#include "plexa/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

namespace Plexa {
namespace {

constexpr char kMagic[4] = {'P', 'X', 'N', 'N'};

// Shifting out single bytes gives little-endian output on any host: 0x00010002 becomes 02 00 01
// 00.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Each byte is widened to unsigned before the shift, because a high byte shifted by 24 as an int
// could run into the sign bit.
std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutFloats(std::string& out, const std::vector<float>& values) {
    for (float f : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        PutU32(out, bits);
    }
}

// Fills the vector at its present size, so the caller resizes it first and provides four bytes per
// element.
void GetFloats(const unsigned char* p, std::vector<float>& values) {
    for (float& f : values) {
        std::uint32_t bits = GetU32(p);
        std::memcpy(&f, &bits, sizeof f);
        p += 4;
    }
}

// Reads exactly size bytes at the current offset.
bool ReadExactly(int fd, void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // read() may deliver less than asked, so the loop continues from what is done. A signal
        // before any data is retried; end of file (0) counts as failure.
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int ReadModelFile(const std::string& path, ModelFile& model, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return kJovErrFile;
    }
    // Closes the descriptor on every return path below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Pipes and devices have no meaningful st_size, and all later checks depend on it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        return kJovErrFile;
    }
    std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize < 16 || fileSize > kModelMaxBytes) {
        error = path + ": file size " + std::to_string(fileSize) + " out of range";
        return kJovErrFormat;
    }
    unsigned char header[16];
    if (!ReadExactly(fd, header, sizeof header)) {
        error = path + ": short header";
        return kJovErrFormat;
    }
    if (std::memcmp(header, kMagic, 4) != 0) {
        error = path + ": not a model file";
        return kJovErrFormat;
    }
    std::uint32_t version = GetU32(header + 4);
    std::uint32_t count = GetU32(header + 8);
    std::uint32_t inputs = GetU32(header + 12);
    if (version != kModelVersion) {
        error = path + ": unsupported version " + std::to_string(version);
        return kJovErrFormat;
    }
    if (count == 0 || count > kModelMaxLayers || inputs == 0 || inputs > kModelMaxWidth) {
        error = path + ": bad layer count or input size";
        return kJovErrFormat;
    }
    // Running total of the bytes the file must have. One layer with 4 inputs and 2 outputs needs
    // 16 + 8 + 4 * 2 * (4 + 1) = 64.
    std::uint64_t expected = 16 + 8ULL * count;
    if (fileSize < expected) {
        error = path + ": truncated layer table";
        return kJovErrFormat;
    }
    std::vector<unsigned char> table(8ULL * count);
    if (!ReadExactly(fd, table.data(), table.size())) {
        error = path + ": short layer table";
        return kJovErrFormat;
    }
    ModelFile result;
    result.inputs = inputs;
    std::uint32_t width = inputs;
    for (std::uint32_t i = 0; i < count; ++i) {
        ModelLayer layer;
        layer.outputs = GetU32(table.data() + 8 * i);
        layer.activation = GetU32(table.data() + 8 * i + 4);
        if (layer.outputs == 0 || layer.outputs > kModelMaxWidth || layer.activation > 1) {
            error = path + ": bad layer " + std::to_string(i);
            return kJovErrFormat;
        }
        // The + 1 stands for the bias of each output. The 64-bit product cannot overflow, as both
        // widths are at most 65536.
        expected += 4ULL * layer.outputs * (static_cast<std::uint64_t>(width) + 1);
        if (expected > fileSize) {
            error = path + ": file shorter than its layers";
            return kJovErrFormat;
        }
        width = layer.outputs;
        result.layers.push_back(std::move(layer));
    }
    // The total is not above fileSize here, so the subtraction in the message cannot wrap.
    if (expected != fileSize) {
        error = path + ": " + std::to_string(fileSize - expected) + " bytes after the last layer";
        return kJovErrFormat;
    }
    // The sizes are checked against the file: now read the weights.
    width = inputs;
    std::vector<unsigned char> bytes;
    for (ModelLayer& layer : result.layers) {
        std::size_t weights = static_cast<std::size_t>(layer.outputs) * width;
        bytes.resize(4 * (weights + layer.outputs));
        // The size was right a moment ago, so this is reported as a read error and not as a bad
        // format.
        if (!ReadExactly(fd, bytes.data(), bytes.size())) {
            error = path + ": read failed";
            return kJovErrFile;
        }
        layer.weights.resize(weights);
        layer.bias.resize(layer.outputs);
        GetFloats(bytes.data(), layer.weights);
        GetFloats(bytes.data() + 4 * weights, layer.bias);
        width = layer.outputs;
    }
    // The caller's model is replaced only on success; every failure leaves it as it was.
    model = std::move(result);
    return kJovSuccess;
}

// Nothing is checked: weights and bias must already match the widths, or ReadModelFile will refuse
// the result.
std::string EncodeModelFile(const ModelFile& model) {
    std::string out(kMagic, 4);
    PutU32(out, kModelVersion);
    PutU32(out, static_cast<std::uint32_t>(model.layers.size()));
    PutU32(out, model.inputs);
    for (const ModelLayer& layer : model.layers) {
        PutU32(out, layer.outputs);
        PutU32(out, layer.activation);
    }
    for (const ModelLayer& layer : model.layers) {
        PutFloats(out, layer.weights);
        PutFloats(out, layer.bias);
    }
    return out;
}

// Empty widths give a model without layers, which ReadModelFile rejects.
ModelFile GenerateModel(std::uint32_t inputs, const std::vector<std::uint32_t>& widths, std::uint32_t seed) {
    ModelFile model;
    model.inputs = inputs;
    // One generator serves all layers in turn, so changing a width also changes the weights of the
    // layers after it. The standard does not fix the algorithms of the distributions, so the same
    // seed can give other values with another standard library.
    std::mt19937 rng(seed);
    std::uint32_t fanIn = inputs;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        ModelLayer layer;
        layer.outputs = widths[i];
        layer.activation = i + 1 < widths.size() ? 1 : 0;
        // He-style scale keeps the activations of order one through ReLU layers.
        std::normal_distribution<float> weight(0.0f, std::sqrt(2.0f / static_cast<float>(fanIn)));
        layer.weights.resize(static_cast<std::size_t>(layer.outputs) * fanIn);
        for (float& w : layer.weights) {
            w = weight(rng);
        }
        std::uniform_real_distribution<float> bias(-0.01f, 0.01f);
        layer.bias.resize(layer.outputs);
        for (float& b : layer.bias) {
            b = bias(rng);
        }
        fanIn = layer.outputs;
        model.layers.push_back(std::move(layer));
    }
    return model;
}

}  // namespace Plexa
