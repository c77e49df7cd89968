// The kibo program with more missions, for tests only: a collector that sleeps
// with the stop flag, one that runs a program, one that fails, one that prints
// much, one whose program leaves a daemon behind, one whose program leaves its
// message without a line end, and an analyzer that reports what it was given. The production
// program never registers them.
#include <functional>
#include <iostream>
#include <thread>

#include "kibo/framework/kibo_main.h"
#include "kibo/utils/utils.h"

namespace {

class SleepCollector : public kibo::BasicCollector {
  public:
    explicit SleepCollector(const std::string& name) : BasicCollector(name) {}
    bool CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) override {
        auto section = config.FindMember(name_);
        if (section == config.MemberEnd() || !section->value.IsObject()) {
            return false;
        }
        auto seconds = section->value.FindMember("seconds");
        if (seconds == section->value.MemberEnd() || !seconds->value.IsUint()) {
            return false;
        }
        seconds_ = seconds->value.GetUint();
        return true;
    }
    bool Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                 const kibo::StopFlag* stopFlag) override {
        std::cout << "[SleepCollector] sleeping " << seconds_ << " s" << std::endl;
        const std::uint32_t left = kibo::Utils::SleepWithStopFlag(seconds_, stopFlag);
        std::cout << "[SleepCollector] woke with " << left << " s left, stop flag " << stopFlag->load()
                  << std::endl;
        std::stringstream cost;
        cost << "[SleepCollector] cost time: " << (seconds_ - left) << "s\n";
        return kibo::Utils::RecordCostTime(outputDir, cost);
    }

  private:
    std::uint32_t seconds_{0};
};

class FailingCollector : public kibo::BasicCollector {
  public:
    explicit FailingCollector(const std::string& name) : BasicCollector(name) {}
    bool CheckOption(const rapidjson::Document&, const std::string&) override { return true; }
    bool Collect(const rapidjson::Document&, const std::string&, const kibo::StopFlag*) override {
        std::cout << "[FailingCollector] failing" << std::endl;
        return false;
    }
};

// Runs `sleep <seconds>` (3 unless its section says otherwise) without a stop flag: an
// interrupt of kibo's process group must not reach the program, which then ends
// normally.
class CommandCollector : public kibo::BasicCollector {
  public:
    explicit CommandCollector(const std::string& name) : BasicCollector(name) {}
    bool CheckOption(const rapidjson::Document& config, const std::string&) override {
        auto section = config.FindMember(name_);
        if (section != config.MemberEnd() && section->value.IsObject() &&
            section->value.HasMember("seconds") && section->value["seconds"].IsUint()) {
            seconds_ = std::to_string(section->value["seconds"].GetUint());
        }
        return true;
    }
    bool Collect(const rapidjson::Document&, const std::string&, const kibo::StopFlag* stopFlag) override {
        std::cout << "[CommandCollector] running sleep " << seconds_ << std::endl;
        const int status = kibo::Utils::ExecuteCommandStatus(kibo::Command{"sleep", seconds_});
        std::cout << "[CommandCollector] sleep ended with status " << status << ", stop flag "
                  << stopFlag->load() << std::endl;
        return status == 0;
    }

  private:
    std::string seconds_{"3"};
};

// Prints 300 lines on each stream, each in several pieces, as missions do: lines of
// collectors that run at once must come out whole.
class ChattyCollector : public kibo::BasicCollector {
  public:
    explicit ChattyCollector(const std::string& name) : BasicCollector(name) {}
    bool CheckOption(const rapidjson::Document&, const std::string&) override { return true; }
    bool Collect(const rapidjson::Document&, const std::string&, const kibo::StopFlag*) override {
        const auto self = std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000;
        for (int i = 0; i < 300; ++i) {
            std::cout << "[ChattyCollector] " << self << " says " << i << " of " << 300 << std::endl;
            std::cerr << "[ChattyCollector] " << self << " warns " << i << " of " << 300 << std::endl;
        }
        return true;
    }
};

// Runs a program that starts a daemon in its group and exits (`sleep 300 &`), says the
// daemon's pid, then sleeps 600 s with the stop flag.
class DetachingCollector : public kibo::BasicCollector {
  public:
    explicit DetachingCollector(const std::string& name) : BasicCollector(name) {}
    bool CheckOption(const rapidjson::Document&, const std::string&) override { return true; }
    bool Collect(const rapidjson::Document&, const std::string&, const kibo::StopFlag* stopFlag) override {
        std::string out;
        const int status = kibo::Utils::ExecuteCommandStatus(
            kibo::Command{"sh", "-c", "sleep 300 > /dev/null 2>&1 & echo $!; exit 0"}, &out);
        std::cout << "[DetachingCollector] status " << status << ", left " << out << std::flush;
        (void)kibo::Utils::SleepWithStopFlag(600, stopFlag);
        return true;
    }
};

// Runs a program whose message on the shared standard error has no line end, then fails
// with a line: perf with its standard output on a full device (its "write failure on
// standard output: ..."), when its section says "perf": true, else a shell's printf of
// the same text.
class UnendedCollector : public kibo::BasicCollector {
  public:
    explicit UnendedCollector(const std::string& name) : BasicCollector(name) {}
    bool CheckOption(const rapidjson::Document& config, const std::string&) override {
        auto section = config.FindMember(name_);
        perf_ = section != config.MemberEnd() && section->value.IsObject() &&
                section->value.HasMember("perf") && section->value["perf"].IsTrue();
        return true;
    }
    bool Collect(const rapidjson::Document&, const std::string&, const kibo::StopFlag*) override {
        if (perf_) {
            kibo::Command perf{"perf", "version"};
            perf.RedirectStdout("/dev/full", true);
            (void)kibo::Utils::ExecuteCommandStatus(perf);
        } else {
            (void)kibo::Utils::ExecuteCommandStatus(kibo::Command{
                "sh", "-c", "printf 'write failure on standard output: No space left on device' >&2"});
        }
        std::cerr << "[UnendedCollector] Fail to compare global info!" << std::endl;
        return true;
    }

  private:
    bool perf_{false};
};

class ProbeAnalyzer : public kibo::BasicAnalyzer {
  public:
    explicit ProbeAnalyzer(const std::string& name) : BasicAnalyzer(name) {}
    bool CheckOption(const rapidjson::Document&, const std::string&) override { return true; }
    bool Analyze(const rapidjson::Document&, const std::string& outputDir,
                 const kibo::StopFlag* stopFlag) override {
        std::cout << "[ProbeAnalyzer] outputDir " << outputDir << " stop flag " << stopFlag->load()
                  << std::endl;
        return true;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    return kibo::KiboMain(argc, argv, [](kibo::MissionRegistry& registry) {
        registry.AddCollector<SleepCollector>("SleepCollector");
        registry.AddCollector<FailingCollector>("FailingCollector");
        registry.AddCollector<CommandCollector>("CommandCollector");
        registry.AddCollector<ChattyCollector>("ChattyCollector");
        registry.AddCollector<DetachingCollector>("DetachingCollector");
        registry.AddCollector<UnendedCollector>("UnendedCollector");
        registry.AddAnalyzer<ProbeAnalyzer>("ProbeAnalyzer");
    });
}
