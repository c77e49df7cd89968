#ifndef TIX_TOOLS_INSPECT_TEST_TWO_DAEMONS_H
#define TIX_TOOLS_INSPECT_TEST_TWO_DAEMONS_H

// A test fixture with two scripted daemons (instances "1" and "2") found by
// the process-wide locator; every test starts with both knowing nothing and
// answering every call.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "rapidjson/document.h"
#include "scripted_daemon.h"
#include "tix/testsupport/wait.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {
namespace test {

class TwoDaemons : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        (void)TestRuntimeDir();
        tix::TixLog::InitLog();
        one_ = new ScriptedDaemon("1");
        two_ = new ScriptedDaemon("2");
        one_->OfferService();
        two_->OfferService();
        auto& locator = tix::tixtools::common::ToolsCommonClientManager::GetInstance();
        locator->FindWardendService();
        ASSERT_TRUE(Eventually([&] { return locator->GetCurrentProxyList().size() == 2U; }));
    }
    static void TearDownTestSuite() {
        delete one_;
        delete two_;
        one_ = nullptr;
        two_ = nullptr;
        // The locator learns of the stopped offers through discovery's own
        // thread; until it has, the next suite would count these two daemons'
        // closed proxies as its own.
        auto& locator = tix::tixtools::common::ToolsCommonClientManager::GetInstance();
        ASSERT_TRUE(Eventually([&] { return locator->GetCurrentProxyList().empty(); }));
    }
    void SetUp() override {
        cap_ = ara::vandu::common::log::LogManager::GetInstance().Capture();
        for (ScriptedDaemon* d : {one_, two_}) {
            auto lock = d->Lock();
            d->events.clear();
            d->methods.clear();
            d->fields.clear();
            d->services.clear();
            d->nodes.clear();
            d->dataTypes.clear();
            d->asked.clear();
            d->switches.clear();
            d->latencyQueries.clear();
            d->statusQueries.clear();
            d->showQueries.clear();
            d->subQueries.clear();
            d->latency.clear();
            d->latencyStatus = {};
            d->show = {};
            d->methodType = {};
            d->subNode = nullptr;
            d->switchAnswer = tix::wardend::ReturnCode::SUCCESS;
        }
        one_->SetMode(ScriptedDaemon::Mode::kValue);
        two_->SetMode(ScriptedDaemon::Mode::kValue);
    }
    void TearDown() override { ara::vandu::common::log::LogManager::GetInstance().SetSink(nullptr); }

    // Lines the tools log when a daemon's answer did not come in time.
    std::size_t TimeOuts() const {
        return cap_->Count("Disconnect to Wardend") + cap_->Count("Disconnect To Wardend");
    }

    // Runs a call that every daemon answers. An answer that a loaded machine
    // delivers after the tools' 300 ms wait is not the case under test: such
    // an attempt is made again, up to a generous deadline; attempts_ counts
    // the calls made.
    template <typename Call>
    auto Answered(Call call) {
        attempts_ = 0;
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::seconds(10) * tix::testsupport::DeadlineScale();
        for (;;) {
            const std::size_t before = TimeOuts();
            const auto start = std::chrono::steady_clock::now();
            auto result = call();
            ++attempts_;
            if (TimeOuts() == before || std::chrono::steady_clock::now() >= end) {
                return result;
            }
            std::printf("a daemon answered too late (call took %lld ms); asking again\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - start)
                                                   .count()));
        }
    }

    static inline ScriptedDaemon* one_ = nullptr;
    static inline ScriptedDaemon* two_ = nullptr;
    std::shared_ptr<ara::vandu::common::log::CaptureSink> cap_;
    std::size_t attempts_ = 0;
};

inline tix::wardend::NodeInfo Node(const std::string& name, const std::string& identity,
                                   const std::string& label) {
    tix::wardend::NodeInfo n;
    n.nodeName = name;
    n.nodeInfoWithAppName.identity = identity;
    n.nodeInfoWithAppName.selinuxLabel = label;
    n.nodeInfoWithAppName.pid = 100;
    return n;
}

// Member names of a JSON object, in document order.
inline std::vector<std::string> Keys(const rapidjson::Value& object) {
    std::vector<std::string> keys;
    if (object.IsObject()) {
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
            keys.emplace_back(it->name.GetString(), it->name.GetStringLength());
        }
    }
    return keys;
}

}  // namespace test
}  // namespace tix

#endif
