/*
 * Times address-to-segment conversion, the subnet mask lookup under one and eight threads, and the
 * search for all message types that a root type uses. The two type benchmarks write JSON
 * definitions into a temporary folder, build a TixMsgManager on it and fetch the root's text, all
 * before the timed loop. The loop then times FindMessage alone, and the number of names it returns
 * becomes a counter or a label. The definitions have to be on disk before the manager is built,
 * and the folder must outlive it.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/temp_dir.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tixtools/utils/tix_msg_manager.h"

using tix::tixtools::utils::NetProcess;

namespace {

void BM_TransToNetSegmentIPv4(benchmark::State& state) {
    const auto& np = NetProcess::GetInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(np->TransToNetSegment("192.168.10.77", "255.255.255.0"));
    }
}
BENCHMARK(BM_TransToNetSegmentIPv4);

void BM_TransToNetSegmentIPv6(benchmark::State& state) {
    const auto& np = NetProcess::GetInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(np->TransToNetSegment("fe80::a00:27ff:fe4e:66a1", "ffff:ffff:ffff:ffff::"));
    }
}
BENCHMARK(BM_TransToNetSegmentIPv6);

// Lookups of every thread share the reader side of one lock.
void BM_GetSubnetMaskByIp(benchmark::State& state) {
    // Fetched before the loop, so that the lookup alone is timed.
    const auto& np = NetProcess::GetInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(np->GetSubnetMaskByIp("127.0.0.1"));
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is used because processor time would hide the time threads spend waiting for the lock.
// The item counts of the threads add up, so ideal sharing would give eight times the rate.
BENCHMARK(BM_GetSubnetMaskByIp)->Threads(1)->Threads(8)->UseRealTime();

// 200 types: a root over 49 structures, each using two of 50 shared
// structures and a value; the shared structures use two of 100 values.
class MsgGraph {
  public:
    // 1 + 49 + 50 + 100 gives the 200 types, and the root reaches all of them. M48 uses S48, S49
    // and V48, and S49 uses V98 and V99. Following every reference separately meets 393 places,
    // because neighbours share a structure: S1 is used by both M0 and M1.
    MsgGraph() {
        std::string root = R"({"ShortName":"Root","Type":"STRUCTURE","Subelements":[)";
        for (int m = 0; m < 49; ++m) {
            root += (m != 0 ? "," : "") + Ref("M" + std::to_string(m));
            Write("M" + std::to_string(m),
                  Struct("M" + std::to_string(m),
                         {"S" + std::to_string(m % 50), "S" + std::to_string((m + 1) % 50),
                          "V" + std::to_string(m)}));
        }
        Write("Root", root + "]}");
        for (int s = 0; s < 50; ++s) {
            Write("S" + std::to_string(s),
                  Struct("S" + std::to_string(s),
                         {"V" + std::to_string(2 * s), "V" + std::to_string(2 * s + 1)}));
        }
        for (int v = 0; v < 100; ++v) {
            Write("V" + std::to_string(v), R"({"ShortName":"V)" + std::to_string(v) + R"(","Type":"VALUE"})");
        }
    }
    const std::string& Dir() const { return dir_; }

  private:
    static std::string Ref(const std::string& t) { return R"({"Name":"m","Type":")" + t + "\"}"; }
    static std::string Struct(const std::string& name, std::initializer_list<std::string> types) {
        std::string s = R"({"ShortName":")" + name + R"(","Type":"STRUCTURE","Subelements":[)";
        bool first = true;
        for (const auto& t : types) {
            s += (first ? "" : ",") + Ref(t);
            first = false;
        }
        return s + "]}";
    }
    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(dir_ + name + ".msg") << text;
    }
    tix::testsupport::TempDir tmp_{"tixbenchmsg"};
    // Built from tmp_, so it must stay declared after it: members are initialised in the order of
    // declaration. The closing slash lets Write append a file name directly.
    std::string dir_ = tmp_.Path() + "/";
};

void BM_MsgClosure200Types(benchmark::State& state) {
    ara::vandu::common::log::LogManager::GetInstance().SetLevel(ara::vandu::common::log::LogLevel::kError);
    MsgGraph graph;
    // Declared after graph, so it is destroyed before the folder's owner.
    const tix::tixtools::utils::TixMsgManager::TixMsgManager manager("", graph.Dir());
    const std::string root = manager.GetJsonString("Root");
    std::size_t names = 0;
    for (auto _ : state) {
        names = manager.FindMessage(root).size();
        benchmark::DoNotOptimize(names);
    }
    state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_MsgClosure200Types)->Unit(benchmark::kMillisecond);

// 41 types, each holding the next one twice (2^42 - 1 names in the closure):
// the time the daemon's closure takes to give up on it.
void BM_MsgClosureExplodingTypeSet(benchmark::State& state) {
    ara::vandu::common::log::LogManager::GetInstance().SetLevel(ara::vandu::common::log::LogLevel::kError);
    const tix::testsupport::TempDir tmp("tixbenchexpo");
    const std::string dir = tmp.Path() + "/";
    // Both members name the same next type, which doubles the number of paths at each level.
    const auto def = [](const std::string& name, const std::string& next) {
        return R"({"ShortName":"/x/)" + name + R"(","Type":"STRUCTURE","IsPlane":"false","Subelements":[)" +
               R"({"Name":"a","Type":"/x/)" + next + R"("},{"Name":"b","Type":"/x/)" + next + R"("}]})";
    };
    std::vector<std::string> files;
    // Writes 42 files, E0 to E40 and then Leaf. E0 occurs once, E1 twice, and Leaf 2^41 times,
    // which sums to 2^42 - 1.
    for (int i = 0; i <= 41; ++i) {
        const std::string name = i == 41 ? "Leaf" : "E" + std::to_string(i);
        const std::string text =
            i == 41 ? R"({"ShortName":"/x/Leaf","Type":"STRUCTURE","IsPlane":"false","Subelements":[]})"
                    : def(name, i == 40 ? "Leaf" : "E" + std::to_string(i + 1));
        // The file name is the type name with its first slash dropped and the other one turned
        // into a dash: /x/E0 is in x-E0.msg.
        files.push_back(dir + "x-" + name + ".msg");
        std::ofstream(files.back()) << text;
    }
    std::size_t names = 0;
    {
        const tix::tixtools::utils::TixMsgManager::TixMsgManager manager("", dir);
        const std::string root = manager.GetJsonString("/x/E0");
        for (auto _ : state) {
            names = manager.FindMessage(root).size();
            benchmark::DoNotOptimize(names);
        }
    }
    // An empty result is taken as the sign that the search gave up, since a completed one would
    // have names to return.
    state.SetLabel(names == 0 ? "refused" : "answered");
}
BENCHMARK(BM_MsgClosureExplodingTypeSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
