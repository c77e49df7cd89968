// Method-call pieces that need no daemon: the client's instance name and the set-up.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "ara/vandu/common/log/log_sink.h"
#include "ara/vandu/common/log/logging.h"
#include "tix/testsupport/env_scope.h"
#include "tix/tools/methodcall/tix_method_call.h"

namespace tix {
namespace tixmethodcall {
namespace {

// Tests what works without a daemon: how GetInstanceName builds the client's name, and what Init
// leaves behind when it fails. Prefix rebuilds the part made of host and process id, so the
// expected names hold on any machine. Both tests start capturing the log before they create the
// call object and then look for the messages of the failing cases.
std::string Prefix() {
    struct utsname names {};
    uname(&names);
    return "/tixmethod/call/" + std::string(names.nodename) + "_" + std::to_string(getpid());
}

TEST(MethodCallInstanceName, BracketTextJoinsTheClientName) {
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    TixMethodCall call;
    const std::string p = Prefix();
    // Each row pairs a method name with the expected instance name. The last one is exactly at the
    // limit: 4997 characters and "[a]" make 5000, which is still accepted.
    const std::pair<std::string, std::string> rows[] = {
        {"calc[/inst/a]", p + "/inst/a"},
        {"calc[a]", p + "/a"},
        {"calc", p},
        {"calc[a[b]]", p + "/a[b]"},
        {"m[x][y]", p + "/y"},
        // Unbalanced brackets: the scan stops at the start and adds nothing.
        {"calc]", p},
        {"x]]", p},
        {"[a]]", p},
        {std::string(4997, 'm') + "[a]", p + "/a"},
    };
    // The failure message shows only the first 20 characters, because one of the names is 5000
    // long.
    for (const auto& row : rows) {
        EXPECT_EQ(call.GetInstanceName(row.first), row.second) << row.first.substr(0, 20);
    }
    EXPECT_TRUE(capture->Contains("[TixMethodCall][Unbalanced brackets in method name][name=calc]]"));
    EXPECT_EQ(call.GetInstanceName(""), "");
    EXPECT_TRUE(capture->Contains("Method name length 0 should not be 0 or greater than 5000."));
    // One character over the limit is refused, with an empty name as the result.
    EXPECT_EQ(call.GetInstanceName(std::string(5001, 'm')), "");
    EXPECT_TRUE(capture->Contains("Method name length 5001 should not be 0 or greater than 5000."));
}

TEST(MethodCallInit, WithoutADaemonInitFailsAndKeepsTheOptions) {
    static const tix::testsupport::RuntimeDirScope runtime("tix-methodcall-unit");
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    // Each entry holds untypeset, noarr and the expected format: noarr alone sets both bits and
    // gives 3, untypeset alone clears both and gives 0.
    const std::pair<std::pair<bool, bool>, int> styles[] = {
        {{false, false}, 1}, {{false, true}, 3}, {{true, false}, 0}, {{true, true}, 2}};
    for (const auto& s : styles) {
        TixMethodCall call;
        CallOptions options;
        options.untypeset = s.first.first;
        options.noarr = s.first.second;
        int results = 0;
        EXPECT_FALSE(
            call.Init("calc", options, [&results](MethodCallInfo, TixmethodCallType) { ++results; }));
        EXPECT_EQ(call.GetFormatType(), s.second);
        EXPECT_EQ(call.GetMethodName(), "calc");
        // The test never sets domainId, so 1000 is the default that CallOptions brings along.
        EXPECT_EQ(call.GetCallOptions().domainId, 1000);
        // Init reports its failure by return value and log; the callback must not have run.
        EXPECT_EQ(results, 0);
    }
    EXPECT_TRUE(capture->Contains("Find service fail."));
}

}  // namespace
}  // namespace tixmethodcall
}  // namespace tix
