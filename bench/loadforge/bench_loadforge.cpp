// loadforge's four operations, each through the framework stand-in and, in
// the same run, done the simplest direct way on the same library and the same
// bytes (the baselines): the difference is what the framework layer costs.
// Then operations per second of each kind at levels 1, 2, 4 and 8, one
// framework context per thread as in loadforge, to show how a kind scales on
// this machine's cores. Finally the rate window's bookkeeping per operation
// against a bare loop over the same operation.
//
// Why the baselines are fair:
// - copy: plain memcpy of the same 8294400 bytes between the same two buffers
//   (memcpy_s adds only its checks);
// - resize: sws_scale with one cached context per thread, the same NV12
//   planes, sizes and bilinear filter the framework uses;
// - encode: avcodec with libx264 opened with the same settings (ultrafast,
//   zerolatency, no B-frames, one thread), the same zero picture copied into
//   the same AVFrame, send + receive + unref;
// - inference: the same layer matrices as owned Eigen objects, the same
//   matrix-vector products, bias and ReLU, with no handle or checks.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <Eigen/Core>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "cpu_stress.h"
#include "plexa/model_file.h"
#include "plexa/plexa.h"
#include "securec.h"
#include "stress_utils.h"

namespace {

// Times copy, resize, encode and inference through workers that do their setup in the constructor
// and one operation in Run(), which returns 0 on success. The resize, encode and inference workers
// serve both the single-thread benchmarks and BM_Level, while the baselines build their library
// objects in the benchmark function. Those three workers hold a ThreadContext, whose constructor
// first calls Global(), so the process-wide setup and the model file exist before a context is
// created. Setup stays outside the timed loops. A worker that cannot be set up aborts the process,
// while a failed operation only ends its own benchmark with an error.
constexpr std::uint32_t kModelInputs = 1024;
// Output count of each layer in order; a layer's input width is the output count of the layer
// before it. With 1024 inputs the weight matrices are 1024x1024, 1024x1024 and 16x1024 (rows by
// columns).
const std::vector<std::uint32_t> kModelLayers{1024, 1024, 16};

// The framework for the whole run, and the model file loadforge's tree uses.
struct Setup {
    Plexa::JovContext process{};
    Plexa::JovContextParameters params{};
    std::string modelPath;
    // Kept in memory beside the file so that the Eigen baseline multiplies the same weights that
    // the framework loads from modelPath.
    Plexa::ModelFile model;
    Setup() {
        Plexa::JovInitialize(process, params);
        model = Plexa::GenerateModel(kModelInputs, kModelLayers, 1);
        // mkstemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal. Afterwards it holds the real path, which is what modelPath stores.
        char name[] = "/tmp/bench-loadforge-XXXXXX";
        int fd = mkstemp(name);
        std::string bytes = Plexa::EncodeModelFile(model);
        // A short write counts as failure too, since a truncated model file would only show up
        // later as a load error in InferWorker.
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::abort();
        }
        close(fd);
        modelPath = name;
    }
    ~Setup() {
        unlink(modelPath.c_str());
        Plexa::JovRelease(process);
    }
};

// Built on the first call and shared by all threads. Initialization of a function-local static is
// thread-safe, so several level threads may arrive here at once and still get one setup. Its
// destructor runs at normal process exit and removes the model file.
Setup& Global() {
    static Setup setup;
    return setup;
}

// A thread's own framework context, current while it lives.
struct ThreadContext {
    Plexa::JovContext context{};
    ThreadContext() {
        // Called for its side effect: it forces the process-wide initialization before the first
        // context is created, whichever benchmark or thread comes first.
        Global();
        // The context is made current for the calling thread, so a worker has to be constructed on
        // the thread that will call its Run().
        if (Plexa::JovCreateContext(context) != 0 || Plexa::JovSetCurrentContext(context) != 0) {
            std::abort();
        }
    }
    ~ThreadContext() { Plexa::JovDestroyContext(context); }
};

// ---- copy ----

void BM_Copy_MemcpyS(benchmark::State& state) {
    std::vector<std::uint8_t> src(loadforge::kCopyBytes, 0);
    std::vector<std::uint8_t> dst(loadforge::kCopyBytes, 0);
    for (auto _ : state) {
        // Consuming the return value and then clobbering memory keeps the compiler from dropping a
        // copy whose destination is never read.
        benchmark::DoNotOptimize(memcpy_s(dst.data(), dst.size(), src.data(), src.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}

void BM_Copy_Baseline_Memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> src(loadforge::kCopyBytes, 0);
    std::vector<std::uint8_t> dst(loadforge::kCopyBytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(src.size()));
}

// ---- resize ----

struct ResizeWorker {
    // Declared first, so the context exists before the constructor body allocates the channel and
    // images, and is destroyed only after the destructor body has released them.
    ThreadContext ctx;
    int channel{-1};
    Plexa::ImageData src{};
    Plexa::ImageData dst{};
    ResizeWorker() {
        // Both images go in with their dimensions and format but zero size and a null pointer;
        // JovImageMallocAligned is then called on each before the first resize.
        src = Plexa::ImageData{1920, 1080, 0, Plexa::kJovMemDevice, Plexa::kJovImageVrsNv12, nullptr};
        dst = Plexa::ImageData{416, 234, 0, Plexa::kJovMemDevice, Plexa::kJovImageVrsNv12, nullptr};
        if (Plexa::JovCreateChannel(channel) != 0 || Plexa::JovImageMallocAligned(src) != 0 ||
            Plexa::JovImageMallocAligned(dst) != 0) {
            std::abort();
        }
    }
    ~ResizeWorker() {
        Plexa::JovImageDestroy(dst);
        Plexa::JovImageDestroy(src);
        Plexa::JovDestroyChannel(channel);
    }
    int Run() {
        return Plexa::JovImageResize(channel, src, dst, Plexa::JovImageInterpolationType::kBilinear, -1);
    }
};

void BM_Resize_Plexa(benchmark::State& state) {
    ResizeWorker w;
    for (auto _ : state) {
        if (w.Run() != 0) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError("resize failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Resize_Baseline_Swscale(benchmark::State& state) {
    // NV12 takes one and a half bytes per pixel: 1920 * 1080 * 3 / 2 = 3110400 bytes for the
    // source, and 416 * 234 * 3 / 2 = 146016 for the destination.
    std::vector<std::uint8_t> src(1920 * 1080 * 3 / 2, 0);
    std::vector<std::uint8_t> dst(416 * 234 * 3 / 2, 0);
    SwsContext* sws = sws_getContext(1920, 1080, AV_PIX_FMT_NV12, 416, 234, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    // NV12 has two planes: full-size luma, then interleaved chroma with half the rows but the same
    // bytes per row. The chroma plane therefore starts right after width * height bytes and reuses
    // the luma stride; the unused plane slots stay null.
    const std::uint8_t* srcPlanes[4] = {src.data(), src.data() + 1920 * 1080, nullptr, nullptr};
    int srcStrides[4] = {1920, 1920, 0, 0};
    std::uint8_t* dstPlanes[4] = {dst.data(), dst.data() + 416 * 234, nullptr, nullptr};
    int dstStrides[4] = {416, 416, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(sws_scale(sws, srcPlanes, srcStrides, 0, 1080, dstPlanes, dstStrides));
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}

// ---- encode ----

std::atomic<int> g_nextVencChannel{0};

struct EncodeWorker {
    ThreadContext ctx;
    std::vector<std::uint8_t> frame;
    Plexa::ImageData image{};
    Plexa::JovVenc venc;
    EncodeWorker() {
        // The frame has to be filled before the image is built, because the image records the
        // vector's size and data pointer. The vector must then not be resized while the image is
        // in use.
        loadforge::RandomCvImg(1920, 1080, Plexa::kJovImageYuv420sp, frame);
        image = Plexa::ImageData{1920,
                                 1080,
                                 static_cast<std::uint32_t>(frame.size()),
                                 Plexa::kJovMemHost,
                                 Plexa::kJovImageYuv420sp,
                                 frame.data()};
        // The counter grows with every worker built during the whole run, so the remainder keeps
        // the channel below kJovMaxVencChannels. Channels stay distinct as long as no more than
        // that many workers are alive at once.
        venc.SetChannel(g_nextVencChannel.fetch_add(1) % static_cast<int>(Plexa::kJovMaxVencChannels));
        if (venc.Init() != 0) {
            std::abort();
        }
    }
    // Sends one picture, fetches its stream and gives the stream back. Each step runs only if the
    // ones before it returned 0, so a stream is released only after it was obtained, and the first
    // error code is what the caller sees.
    int Run() {
        int ret = venc.SendFrame(image);
        Plexa::JovVencStream stream{};
        ret = ret != 0 ? ret : venc.GetStream(stream);
        return ret != 0 ? ret : venc.ReleaseStream(stream);
    }
};

void BM_Encode_Plexa(benchmark::State& state) {
    EncodeWorker w;
    for (auto _ : state) {
        if (w.Run() != 0) {
            state.SkipWithError("encode failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Encode_Baseline_Avcodec(benchmark::State& state) {
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 1920;
    c->height = 1080;
    c->pix_fmt = AV_PIX_FMT_NV12;
    // One tick is one frame at 30 frames per second, which is why pts below simply counts up by
    // one.
    c->time_base = AVRational{1, 30};
    c->framerate = AVRational{30, 1};
    c->bit_rate = 4000000;
    c->gop_size = 30;
    // Without B-frames, and with zerolatency below, the encoder does not hold pictures back for
    // reordering or lookahead. The loop relies on this: it expects a packet after every single
    // picture.
    c->max_b_frames = 0;
    c->thread_count = 1;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    if (avcodec_open2(c, codec, &options) < 0) {
        state.SkipWithError("libx264 not available");
        return;
    }
    // avcodec_open2 leaves the options it did not recognize in the dictionary, so it still has to
    // be freed here.
    av_dict_free(&options);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_NV12;
    f->width = 1920;
    f->height = 1080;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    std::vector<std::uint8_t> picture(1920 * 1080 * 3 / 2, 0);
    std::int64_t pts = 0;
    for (auto _ : state) {
        // The encoder may still hold a reference to the frame's buffer from the previous round;
        // this gives the frame a buffer of its own before it is overwritten.
        av_frame_make_writable(f);
        // Copied row by row because linesize may be larger than 1920 through alignment padding,
        // while the picture is packed tightly.
        for (int y = 0; y < 1080; ++y) {
            std::memcpy(f->data[0] + y * f->linesize[0], picture.data() + y * 1920, 1920);
        }
        // The chroma plane has 540 rows, but each is still 1920 bytes: 960 interleaved U and V
        // pairs.
        for (int y = 0; y < 540; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], picture.data() + 1920 * 1080 + y * 1920, 1920);
        }
        // Timestamps have to increase from picture to picture.
        f->pts = pts++;
        avcodec_send_frame(c, f);
        // Any nonzero result ends the run, including the "needs more input" answer, since then the
        // loop would no longer measure one packet per picture.
        if (avcodec_receive_packet(c, pkt) != 0) {
            state.SkipWithError("no packet after the picture");
            break;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    state.SetItemsProcessed(state.iterations());
}

// ---- inference ----

struct InferWorker {
    ThreadContext ctx;
    Plexa::JovDNNHandle handle{};
    InferWorker() {
        // The steps run left to right and stop at the first failure: the model is loaded before
        // its input and output are created on the same handle.
        if (Plexa::JovDNNModelInitialize(handle, Global().modelPath) != 0 ||
            Plexa::JovDNNModelCreateInput(handle) != 0 || Plexa::JovDNNModelCreateOutput(handle) != 0) {
            std::abort();
        }
    }
    ~InferWorker() { Plexa::JovDNNRelease(handle); }
    int Run() { return Plexa::JovDNNModelProcess(handle); }
};

void BM_Infer_Plexa(benchmark::State& state) {
    InferWorker w;
    for (auto _ : state) {
        if (w.Run() != 0) {
            state.SkipWithError("inference failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Infer_Baseline_Eigen(benchmark::State& state) {
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Plexa::ModelFile& model = Global().model;
    std::vector<RowMatrix> weights;
    std::vector<Eigen::VectorXf> biases;
    // Tracks the column count of the next weight matrix: it starts at the model's inputs and
    // becomes each layer's output count in turn.
    std::uint32_t width = model.inputs;
    for (const Plexa::ModelLayer& layer : model.layers) {
        // The map only views the model's floats as a row-major matrix; storing it in the vector
        // makes an owned copy, so the loop works on Eigen's own storage.
        weights.push_back(Eigen::Map<const RowMatrix>(layer.weights.data(), layer.outputs, width));
        biases.push_back(Eigen::Map<const Eigen::VectorXf>(layer.bias.data(), layer.outputs));
        width = layer.outputs;
    }
    Eigen::VectorXf x = Eigen::VectorXf::LinSpaced(model.inputs, -1.0f, 1.0f);
    std::vector<Eigen::VectorXf> acts(weights.size());
    for (auto _ : state) {
        const Eigen::VectorXf* in = &x;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            // noalias writes the product straight into acts[i] without a temporary. That is valid
            // because the input is x or the previous layer's result, never acts[i] itself. After
            // the first iteration the sizes match and the storage is reused.
            acts[i].noalias() = weights[i] * *in;
            acts[i] += biases[i];
            // ReLU follows every layer except the last, whose raw outputs are the result.
            if (i + 1 < weights.size()) {
                acts[i] = acts[i].cwiseMax(0.0f);
            }
            in = &acts[i];
        }
        benchmark::DoNotOptimize(acts.back().data());
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- levels: threads of one kind, each with its own context ----

template <typename Worker>
void BM_Level(benchmark::State& state) {
    // Runs once in each benchmark thread, so every thread gets its own worker, and with it its own
    // buffers and context. The loop below starts only when all threads have reached it, which
    // keeps construction out of the timing.
    Worker w;
    for (auto _ : state) {
        if (w.Run() != 0) {
            state.SkipWithError("operation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Has no ThreadContext, since memcpy_s needs no framework context. The buffers are built with
// parentheses because braces would be read as a list of elements; filling them with zeros also
// touches the pages before timing starts.
struct CopyWorker {
    std::vector<std::uint8_t> src = std::vector<std::uint8_t>(loadforge::kCopyBytes, 0);
    std::vector<std::uint8_t> dst = std::vector<std::uint8_t>(loadforge::kCopyBytes, 0);
    int Run() {
        (void)memcpy_s(dst.data(), dst.size(), src.data(), src.size());
        benchmark::ClobberMemory();
        return 0;
    }
};

// ---- the rate window's bookkeeping ----

void BM_RateWindow_Overhead(benchmark::State& state) {
    kibo::StressRegister record;
    record.threadNum = 1;
    record.interval = 0;
    // One slot for the single thread, whose index 0 is passed to RunRateWindow below.
    record.threadFps.assign(1, 0.0);
    std::atomic<std::int32_t> stop{0};
    std::uint64_t sink = 0;
    for (auto _ : state) {
        // The previous round ended by setting the flag to 1, so it has to be cleared before the
        // next window.
        stop.store(0);
        int left = 1000;
        // The operation ends its own window: left falls from 1000, and the call that brings it to
        // 0 sets stop. Each round adds 1000 + 999 + ... + 1 = 500500 to sink, cheap work that
        // leaves the bookkeeping visible.
        loadforge::RunRateWindow(record, 0, stop, [&] {
            sink += static_cast<std::uint64_t>(left);
            if (--left == 0) {
                stop.store(1);
            }
            return 0;
        });
    }
    benchmark::DoNotOptimize(sink);
    // Each round covers 1000 operations, so the reported rate is per operation and can be compared
    // directly with the bare loop.
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_RateWindow_Baseline_BareLoop(benchmark::State& state) {
    std::atomic<std::int32_t> stop{0};
    std::uint64_t sink = 0;
    for (auto _ : state) {
        stop.store(0);
        int left = 1000;
        auto op = [&] {
            sink += static_cast<std::uint64_t>(left);
            if (--left == 0) {
                stop.store(1);
            }
            return 0;
        };
        // The operation runs before the flag is read, so the call that sets stop is also the last
        // one and a round makes exactly 1000 calls.
        while (op() == 0 && stop.load() == 0) {
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(BM_Copy_MemcpyS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy_Baseline_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resize_Plexa)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resize_Baseline_Swscale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_Plexa)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_Baseline_Avcodec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Infer_Plexa)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Infer_Baseline_Eigen)->Unit(benchmark::kMicrosecond);
// ThreadRange(1, 8) doubles from 1 to 8, giving the four levels. Real time is used so that the
// rate reflects what all threads complete per second of wall time, not CPU time.
BENCHMARK_TEMPLATE(BM_Level, CopyWorker)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Level, ResizeWorker)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Level, EncodeWorker)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Level, InferWorker)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RateWindow_Overhead);
BENCHMARK(BM_RateWindow_Baseline_BareLoop);

BENCHMARK_MAIN();
