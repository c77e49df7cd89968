// The examples of docs/kibo.md, run by the real kibo: each configuration block marked
// "```json example=<name>" runs as it is written (only the directories of a version map are
// those of this test's runs), and every file listed after it ("- `raw_data/...<stamp>...`")
// must be in the run's tree. The process the examples name, my_service, is a busy copy of
// yes(1) under that name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kibo/framework/mission_table.h"
#include "kibo_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace tix::e2e;

constexpr const char* kService = "my_service";

struct Example {
    std::string config;
    std::vector<std::string> files;  // promised, relative to the run's tree
};

// The examples of the document by name, with the files listed after each.
std::map<std::string, Example> Examples(const std::string& doc) {
    std::map<std::string, Example> examples;
    std::istringstream in(doc);
    std::string line;
    std::string current;
    bool inBlock = false;
    const std::string open = "```json example=";
    while (std::getline(in, line)) {
        if (inBlock) {
            if (line == "```") {
                inBlock = false;
            } else {
                examples[current].config += line + "\n";
            }
        } else if (line.compare(0, open.size(), open) == 0) {
            current = line.substr(open.size());
            inBlock = true;
        } else if (line.compare(0, 1, "#") == 0) {
            current.clear();
        } else if (!current.empty() && line.compare(0, 3, "- `") == 0 && line.back() == '`') {
            examples[current].files.push_back(line.substr(3, line.size() - 4));
        }
    }
    return examples;
}

// A listed path as a pattern: <stamp> is a 17-digit time stamp, <pid> a process id.
std::regex PathPattern(const std::string& path) {
    std::string pattern;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path.compare(i, 7, "<stamp>") == 0) {
            pattern += "[0-9]{17}";
            i += 6;
        } else if (path.compare(i, 5, "<pid>") == 0) {
            pattern += "[0-9]+";
            i += 4;
        } else {
            if (std::string("\\^$.|?*+()[]{}").find(path[i]) != std::string::npos) {
                pattern += '\\';
            }
            pattern += path[i];
        }
    }
    return std::regex(pattern);
}

class KiboDocs : public ::testing::Test, protected KiboTree {
  protected:
    KiboDocs() : KiboTree("kibo_docs", Proc::kLink, "kibo-docs-e2e") {}

    void SetUp() override {
        std::ifstream in(KIBO_DOC);
        std::stringstream text;
        text << in.rdbuf();
        doc_ = text.str();
        ASSERT_FALSE(doc_.empty()) << KIBO_DOC;
        examples_ = Examples(doc_);
    }

    // The example's configuration, refused by the test when it is no JSON object.
    std::string Config(const std::string& name) {
        auto it = examples_.find(name);
        if (it == examples_.end()) {
            ADD_FAILURE() << "the document has no example " << name;
            return "";
        }
        rapidjson::Document parsed;
        EXPECT_FALSE(parsed.Parse(it->second.config.c_str()).HasParseError()) << it->second.config;
        EXPECT_TRUE(parsed.IsObject()) << name;
        return it->second.config;
    }

    // A busy process of the examples' name; running once its name shows.
    void StartService() {
        const std::string yes = Which("yes");
        ASSERT_FALSE(yes.empty()) << "yes(1) is needed for the examples' process";
        const std::string path = root_ + "/bin/" + kService;
        fs::create_directories(root_ + "/bin");
        fs::copy_file(yes, path);
        fs::permissions(path, fs::perms::owner_all);
        // The script is fixed: the program's path comes in as $0, never as script text.
        service_ = Process::Start({{"/bin/sh", "-c", "exec \"$0\" > /dev/null", path}, {}, {}, ""});
        ASSERT_TRUE(service_ != nullptr);
        ASSERT_TRUE(ShowsName(*service_, kService));
    }

    // Runs kibo on the configuration; the run's tree (with a final "/") in tree.
    RunResult Run(const std::string& name, const std::string& config, std::string& tree) {
        const std::vector<std::string> before = RunDirs();
        RunResult r = RunProgram(Options(WriteConfig(config, name + ".json")), 240000);
        for (const std::string& dir : RunDirs()) {
            if (std::find(before.begin(), before.end(), dir) == before.end()) {
                tree = dir + "/";
            }
        }
        return r;
    }

    // Every file the document lists after the example is in the tree.
    void ExpectPromisedFiles(const std::string& name, const std::string& tree) {
        const std::vector<std::string>& promised = examples_[name].files;
        EXPECT_FALSE(promised.empty()) << name << ": the document lists no file";
        std::vector<std::string> written;
        for (const auto& e : fs::recursive_directory_iterator(tree)) {
            written.push_back(e.path().string().substr(tree.size()));
        }
        for (const std::string& path : promised) {
            const std::regex pattern = PathPattern(path);
            bool found = false;
            for (const std::string& file : written) {
                found = found || std::regex_match(file, pattern);
            }
            EXPECT_TRUE(found) << name << ": " << path << " is not in " << tree;
        }
    }

    // The configuration with the directories of its version map replaced by the runs, in
    // the document's order.
    static std::string WithVersions(const std::string& text, const std::vector<std::string>& runs) {
        rapidjson::Document config;
        config.Parse(text.c_str());
        EXPECT_TRUE(config.IsObject());
        rapidjson::Value& versions = config["ManagerParam"]["compareMode"]["versionMap"];
        EXPECT_EQ(versions.MemberCount(), runs.size());
        std::size_t i = 0;
        for (auto& version : versions.GetObject()) {
            if (i < runs.size()) {
                version.value.SetString(runs[i].c_str(), static_cast<rapidjson::SizeType>(runs[i].size()),
                                        config.GetAllocator());
            }
            ++i;
        }
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        config.Accept(writer);
        return out.GetString();
    }

    // Two runs of the collecting example, then the comparing one with its version map
    // pointing at them (in the document's order); the comparison's tree in tree.
    void CompareTwoRuns(const std::string& collecting, const std::string& comparing, std::string& tree) {
        std::vector<std::string> runs;
        for (int i = 0; i < 2; ++i) {
            std::string run;
            const RunResult r = Run(collecting, Config(collecting), run);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            runs.push_back(run);
        }
        const RunResult r = Run(comparing, WithVersions(Config(comparing), runs), tree);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ExpectPromisedFiles(comparing, tree);
    }

    std::string doc_;
    std::map<std::string, Example> examples_;
    std::unique_ptr<Process> service_;
};

// The document describes every mission kibo has, and holds the five examples.
TEST_F(KiboDocs, EveryMissionHasItsSectionAndEveryExampleItsFiles) {
    kibo::MissionRegistry registry;
    kibo::RegisterMissions(registry);
    std::set<std::string> names;
    for (const auto& m : registry.Collectors()) {
        names.insert(m.first);
    }
    for (const auto& m : registry.Analyzers()) {
        names.insert(m.first);
    }
    for (const auto& m : registry.Optimizers()) {
        names.insert(m.first);
    }
    for (const auto& m : registry.Comparators()) {
        names.insert(m.first);
    }
    EXPECT_EQ(names.size(), 28U);
    for (const std::string& name : names) {
        const std::regex heading("\\n### ([A-Za-z]+ and )?" + name + "( and [A-Za-z]+)?\\n");
        EXPECT_TRUE(std::regex_search(doc_, heading)) << name << " has no section in docs/kibo.md";
    }
    std::set<std::string> shown;
    for (const auto& e : examples_) {
        shown.insert(e.first);
    }
    EXPECT_EQ(shown, (std::set<std::string>{"compare", "cpu-memory", "hot-compare", "hot-functions",
                                            "system-calls"}));
}

TEST_F(KiboDocs, CpuAndMemoryCollectionWithTheirAnalysis) {
    if (Which("top").empty() || Which("ps").empty()) {
        GTEST_SKIP() << "top or ps is not installed here";
    }
    StartService();
    std::string tree;
    const RunResult r = Run("cpu-memory", Config("cpu-memory"), tree);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectPromisedFiles("cpu-memory", tree);
}

TEST_F(KiboDocs, HotFunctions) {
    const std::string problem = MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    StartService();
    std::string tree;
    const RunResult r = Run("hot-functions", Config("hot-functions"), tree);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectPromisedFiles("hot-functions", tree);
}

TEST_F(KiboDocs, ASystemCallTrace) {
    if (Which("strace").empty() || Which("timeout").empty()) {
        GTEST_SKIP() << "strace or timeout is not installed here";
    }
    StartService();
    std::string tree;
    const RunResult r = Run("system-calls", Config("system-calls"), tree);
    if (r.status != 0 && r.err.find("Operation not permitted") != std::string::npos) {
        GTEST_SKIP() << "strace may not attach here (no ptrace permission): " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectPromisedFiles("system-calls", tree);
}

// Two runs of the CPU and memory example, then the comparison with its version map
// pointing at them (in the document's order).
TEST_F(KiboDocs, ComparingTwoRuns) {
    if (Which("top").empty() || Which("ps").empty()) {
        GTEST_SKIP() << "top or ps is not installed here";
    }
    StartService();
    std::string tree;
    ASSERT_NO_FATAL_FAILURE(CompareTwoRuns("cpu-memory", "compare", tree));
    // Both versions have their column.
    const std::string table = ReadFile(tree + "csv/cpu/cpu_comparator_result.csv");
    EXPECT_EQ(table.rfind("version,after,before,\n", 0), 0U) << table;  // in the order of the names
}

// Two runs of the hot-functions example, then their comparison.
TEST_F(KiboDocs, ComparingTheHotFunctionsOfTwoRuns) {
    const std::string problem = MachineWidePerfProblem();
    if (!problem.empty()) {
        GTEST_SKIP() << problem;
    }
    StartService();
    std::string tree;
    ASSERT_NO_FATAL_FAILURE(CompareTwoRuns("hot-functions", "hot-compare", tree));
    // One column per version, in the order of the names.
    const std::string table = ReadFile(tree + "csv/hotFun/hotfun_global_info.csv");
    EXPECT_EQ(table.rfind("after,before,", 0), 0U) << table.substr(0, 200);
}

}  // namespace
