// Parsing a JSON input of 16 MB into the platform document, as `tixmethod call -p`
// and `tixfield set -p` do with their input file, for these shapes: arrays of
// numbers ("0", "123456789", "-2.5e-7", "0.30000000000000004": the most values per
// byte, integers, a small exponent, a 17-digit significand), an array of short
// strings, an array of small objects, and one long string; a type definition of
// 200 bytes, as the encoders parse one for every value, and the 267-byte argument
// object of bench_methodcall, as `tixmethod call` parses its typed arguments;
// reading every member of that definition, as the encoders do; and walking the
// 16 MB array of numbers element by element.
//
// Baselines, in the same run on the same texts, behind the same handles:
// BM_Baseline_* is the document of commit d425ecb (baseline_document.cpp:
// RapidJSON's DOM of 16-byte values, read iteratively with full precision), the
// tree that took 1 GB for a 60 MB input of small numbers; BM_Baseline452807c_* is
// the document of commit 452807c (baseline_452807c.cpp: today's tree of 5-byte
// values, filled from RapidJSON's reader with full precision), the last before
// numbers were read by their own text. Each is compiled into this program under a
// namespace of its own with the same flags, as a shared library as it shipped, so
// each pair differs only in the document's code.
//
// added_peak_MiB: the peak resident set (VmHWM) of a fresh process (this program
// again) that makes the text and parses it once, less that of one that only makes the
// text; per_text: that difference over the text's size.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ara/vandu/common/jsonParser/document.h"
#include "baseline_452807c.h"
#include "baseline_document.h"
#include "tix/testsupport/proc_status.h"

namespace {

using Document = ara::vandu::common::jsonParser::Document;
using BaselineDocument = baseline_d425ecb::jsonParser::Document;
using Baseline452807c = baseline_452807c::jsonParser::Document;

constexpr std::size_t kTextBytes = 16u << 20;

enum Shape {
    kNumbers,
    kStrings,
    kObjects,
    kLongString,
    kIntegers,
    kExponents,
    kDecimals,
    kDefinition,
    kArguments,
};

// A type definition as the encoders parse one for every value they write.
const char kStructure[] =
    R"({"ShortName":"/demo/Tick","Type":"STRUCTURE","IsPlane":"false","Subelements":[)"
    R"({"Name":"count","Type":"/demo/Count"},{"Name":"text","Type":"/demo/Label","IsOptional":"false"}]})";

// The arguments of bench_methodcall's request, one member of each primitive kind.
const char kArgumentObject[] =
    R"({"m0": 200, "m1": -7, "m2": 65000, "m3": -300, "m4": 4000000000, "m5": -2000000, )"
    R"("m6": 18000000000000000000, "m7": -9000000000, "m8": 1.5, "m9": 2.25, "m10": 1, "m11": 2, )"
    R"("m12": 3, "m13": 4, "m14": 5.5, "m15": 6.75, "m16": 7, "m17": "speed", "m18": true, "m19": "on"})";

std::string Text(int shape) {
    if (shape == kDefinition) {
        return kStructure;
    }
    if (shape == kArguments) {
        return kArgumentObject;
    }
    static const char* const kItems[] = {"0",         "\"abcdefgh\"", "{\"a\":1,\"b\":\"x\"}", "",
                                         "123456789", "-2.5e-7",      "0.30000000000000004"};
    std::string text;
    text.reserve(kTextBytes + 64);  // built without a copy: its making costs the text once
    text += "[";
    if (shape == kLongString) {
        text += '"';
        text.append(kTextBytes, 'a');
        text += '"';
    } else {
        while (text.size() < kTextBytes) {
            text += kItems[shape];
            text += ',';
        }
        text += kItems[shape];
    }
    text += "]";
    return text;
}

template <typename D>
bool ParseInto(const std::string& text) {
    D d;
    return d.ParseStringToDocument(text);
}

bool ParseDocument(const std::string& text) {
    return ParseInto<Document>(text);
}

bool ParseBaseline(const std::string& text) {
    return ParseInto<BaselineDocument>(text);
}

bool ParseBaseline452807c(const std::string& text) {
    return ParseInto<Baseline452807c>(text);
}

// A fresh process (this program again) makes the text of shape, parses it
// once with parser ("document", "baseline", "452807c", or "none": the text
// alone) and prints its peak resident set.
int ParseOnce(int shape, const std::string& parser) {
    const std::string text = Text(shape);
    const bool ok = parser == "none" || (parser == "document"  ? ParseDocument(text)
                                         : parser == "452807c" ? ParseBaseline452807c(text)
                                                               : ParseBaseline(text));
    const long kib = static_cast<long>(tix::testsupport::StatusKiB(0, "VmHWM"));
    std::printf("%ld\n", ok && kib > 0 ? kib : -1L);
    return ok ? 0 : 1;
}

// The peak resident set of such a process, in KiB; -1 when it failed. (Its
// own VmHWM: the rusage of a child counts the parent's memory it was forked with.)
long PeakKib(int shape, const char* parser) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1;
    }
    const std::string shapeText = std::to_string(shape);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/proc/self/exe", "bench_json", "--parse-once", shapeText.c_str(), parser,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char text[64] = {};
    const ssize_t n = pid < 0 ? -1 : ::read(out[0], text, sizeof text - 1);
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        n <= 0) {
        return -1;
    }
    return std::strtol(text, nullptr, 10);
}

template <typename Parse>
void Run(benchmark::State& state, Parse parse, const char* parser) {
    const int shape = static_cast<int>(state.range(0));
    const std::string text = Text(shape);
    for (auto _ : state) {
        if (!parse(text)) {
            state.SkipWithError("the text did not parse");
            return;
        }
    }
    const long parsed = PeakKib(shape, parser);
    const long alone = PeakKib(shape, "none");
    if (parsed < 0 || alone < 0) {
        state.SkipWithError("the measuring process failed");
        return;
    }
    const double added = static_cast<double>(parsed - alone) * 1024.0;
    state.counters["added_peak_MiB"] = added / (1024.0 * 1024.0);
    state.counters["per_text"] = added / static_cast<double>(text.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Document_Parse(benchmark::State& state) {
    Run(state, ParseDocument, "document");
}

void BM_Baseline_Parse(benchmark::State& state) {
    Run(state, ParseBaseline, "baseline");
}

void BM_Baseline452807c_Parse(benchmark::State& state) {
    Run(state, ParseBaseline452807c, "452807c");
}

// Every member of the definition, read as the encoders read them: by name,
// then the elements of "Subelements" and their members.
template <typename D>
void ReadMembers(benchmark::State& state) {
    D d;
    if (!d.ParseStringToDocument(kStructure)) {
        state.SkipWithError("the definition did not parse");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes += d["ShortName"].GetString().size() + d["Type"].GetString().size() +
                 d["IsPlane"].GetString().size();
        bytes += d.HasMember("Missing") ? 1U : 0U;
        for (const auto& element : d["Subelements"].GetArray()) {
            bytes += element["Name"].GetString().size() + element["Type"].GetString().size();
            bytes += element.HasMember("IsOptional") ? element["IsOptional"].GetString().size() : 0U;
        }
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_Document_ReadMembers(benchmark::State& state) {
    ReadMembers<Document>(state);
}

void BM_Baseline_ReadMembers(benchmark::State& state) {
    ReadMembers<BaselineDocument>(state);
}

// The 16 MB array of numbers, parsed once, walked with its iterator and by index.
template <typename D>
void WalkArray(benchmark::State& state) {
    const std::string text = Text(kNumbers);
    D d;
    if (!d.ParseStringToDocument(text)) {
        state.SkipWithError("the text did not parse");
        return;
    }
    int64_t sum = 0;
    for (auto _ : state) {
        for (const auto& element : d.GetArray()) {
            sum += element.GetInt();
        }
        const std::size_t n = d.Size();
        for (std::size_t i = 0; i < n; ++i) {
            sum += d[i].IsNumber() ? 1 : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * d.Size()));
}

void BM_Document_WalkArray(benchmark::State& state) {
    WalkArray<Document>(state);
}

void BM_Baseline_WalkArray(benchmark::State& state) {
    WalkArray<BaselineDocument>(state);
}

}  // namespace

BENCHMARK(BM_Document_Parse)->DenseRange(kNumbers, kDecimals)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Baseline452807c_Parse)
    ->DenseRange(kNumbers, kDecimals)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Baseline_Parse)->DenseRange(kNumbers, kDecimals)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Document_Parse)->DenseRange(kDefinition, kArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline452807c_Parse)->DenseRange(kDefinition, kArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_Parse)->DenseRange(kDefinition, kArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Document_ReadMembers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_ReadMembers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Document_WalkArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_WalkArray)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--parse-once") {
        return ParseOnce(std::atoi(argv[2]), argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
