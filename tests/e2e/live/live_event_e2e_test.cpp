// Event echo and event rate against a real wardend and live_app: decoded DDS,
// SOME/IP and signal-based samples, E2E states, every result code of Echo,
// rates at 10 Hz and 10 kHz, subscription failures and quick stops.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "live_env.h"
#include "tix/com/testing/testing.h"
#include "tix/tools/event/tix_event_echo.h"
#include "tix/tools/event/tix_event_hz.h"

namespace {

using namespace tix::e2e;
using namespace tix::e2e::live;
using tix::tixevent::EchoOptions;
using tix::tixevent::EventHzInfo;
using tix::tixevent::HzOptions;
using tix::tixevent::SampleInfo;
using tix::tixevent::TixEventEcho;
using tix::tixevent::TixEventHz;
using tix::tixevent::TixeventHzType;
using Clock = std::chrono::steady_clock;

// Samples handed to a callback, kept for the test thread.
class Samples {
  public:
    void Add(SampleInfo&& s) {
        // Delivery callbacks add from outside the test thread, so the reads and writes of samples_
        // in this class hold the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(std::move(s));
        // Waiters may hold different predicates, so they are all woken and each tests its own
        // condition again.
        cv_.notify_all();
    }
    // Wraps plain text as a sample so that the same waiting code serves text callbacks. Only data_
    // is filled in; checks on retCode_ or e2eResult_ say nothing about such a sample.
    void AddText(const std::string& text) {
        SampleInfo s;
        s.data_ = text;
        Add(std::move(s));
    }
    // Waits until a sample passes pred; returns a copy of it.
    template <typename Pred>
    bool WaitFor(Pred pred, SampleInfo& out, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also runs before the first wait, and the scan starts at the oldest sample,
        // so one that arrived before the call counts too. To see only later samples, a test must
        // compare counts instead. On a timeout the result is false and out stays as the caller
        // passed it.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& s : samples_) {
                if (pred(s)) {
                    // Copied under the lock, because a later push_back may reallocate the vector
                    // and invalidate a pointer into it.
                    out = s;
                    return true;
                }
            }
            return false;
        });
    }
    // n is the total since construction, not a number of further samples. A caller that wants new
    // ones adds to an earlier Count(), as in WaitForCount(before + 3U).
    bool WaitForCount(std::size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return samples_.size() >= n; });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // Returns a snapshot by value, so a test can walk it while delivery goes on adding samples.
    std::vector<SampleInfo> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SampleInfo> samples_;
};

bool Has(const SampleInfo& s, const std::string& fragment) {
    return s.data_.find(fragment) != std::string::npos;
}

// Echo until the daemon knows the event (libtix_cm registers shortly after start).
std::uint32_t EchoWhenKnown(TixEventEcho& echo, const std::string& name, const EchoOptions& options,
                            Samples& sink) {
    // 5 is the code Echo gives for an event the daemon does not know, and the one code that is
    // retried here. Any other code ends the loop, including failures such as 6, so callers must
    // check the result. If the name stays unknown until the deadline, 5 is returned.
    std::uint32_t rc = 5U;
    Eventually(
        [&] {
            // The explicit SampleCallback type picks the sample form of Echo rather than the text
            // form. The lambda refers to sink, so sink must outlive the echo; the tests declare
            // Samples before TixEventEcho, which destroys the echo first.
            rc = echo.Echo(name, options,
                           TixEventEcho::SampleCallback([&sink](SampleInfo&& s) { sink.Add(std::move(s)); }));
            return rc != 5U;
        },
        10000);
    return rc;
}

// Tests of the daemon: they skip without a PID namespace of their own.
using LiveEcho = tix::e2e::NeedsOwnPidNamespace;
using LiveHz = tix::e2e::NeedsOwnPidNamespace;

TEST_F(LiveEcho, EachProtocolIsDecodedIntoText) {
    struct Case {
        const char* name;
        bool oneLine;
        const char* fragment;
    } cases[] = {
        {"/live/dds_tick[live]", false, "text: \"tick "},
        {"/live/someip_tick[live]", false, "text: \"tick "},
        {"/live/dds_tick[live]", true, "\"text\" : \"tick "},
        // Two trailing bytes of every sample are cut off before decoding.
        {"/live/pdu[live]", false, "torque: 258"},
    };
    for (const auto& c : cases) {
        // A fresh collector for each case: two cases echo the same DDS event in different layouts,
        // and a sample left from the earlier one must not be searched for the later one.
        Samples samples;
        TixEventEcho echo;
        EchoOptions options;
        // untypeset_ selects the one-line layout, where the field name is quoted and followed by
        // \" : \". That is why the fragments for the same event differ between the cases.
        options.untypeset_ = c.oneLine;
        ASSERT_EQ(EchoWhenKnown(echo, c.name, options, samples), 0U) << c.name;
        SampleInfo s;
        EXPECT_TRUE(samples.WaitFor([&](const SampleInfo& x) { return Has(x, c.fragment); }, s))
            << c.name << ": " << (samples.Count() ? samples.All().front().data_ : "<none>");
        EXPECT_EQ(s.retCode_, 0U) << s.retInfo_;
        EXPECT_FALSE(s.isDataEmpty_);
        echo.Stop(c.name);
    }

    // The text form gets the same decoded text.
    Samples texts;
    TixEventEcho echo;
    // No retry is needed here: the loop above has already echoed this event, so the daemon knows
    // it.
    ASSERT_EQ(echo.Echo("/live/someip_tick[live]", EchoOptions(),
                        TixEventEcho::TextCallback([&texts](const std::string& t) { texts.AddText(t); })),
              0U);
    SampleInfo s;
    // rfind with position 0 can match only at the start, so this is a prefix test: the text has to
    // begin with the count field, with nothing printed before it.
    EXPECT_TRUE(texts.WaitFor([](const SampleInfo& x) { return x.data_.rfind("count: ", 0) == 0; }, s));
}

TEST_F(LiveEcho, E2EStatesReachTheSampleCallback) {
    Samples samples;
    TixEventEcho echo;
    ASSERT_EQ(EchoWhenKnown(echo, "/live/dds_tick[live]", EchoOptions(), samples), 0U);
    // At least two samples must arrive before the state is switched, so that a failing sample can
    // have a passing one in front of it in the checks below.
    ASSERT_TRUE(samples.WaitForCount(2U));
    for (const auto& s : samples.All()) {
        EXPECT_EQ(s.e2eResult_, "");
    }
    // live_app is shared by the whole test program, so the state set here would reach later tests
    // too; the \"e2e 0\" command further down takes it back.
    LiveEnvironment::App().WriteStdin("e2e 2\n");
    SampleInfo s;
    EXPECT_TRUE(samples.WaitFor([](const SampleInfo& x) { return x.e2eResult_ == "kWrongSequence"; }, s));
    // The first failing sample of the process keeps an empty state: it hides
    // the start-up sequence error.
    const auto all = samples.All();
    // The size of the list stands for \"not found\", which the ASSERT_LT after the loop turns into
    // a failure.
    std::size_t firstFailed = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].e2eResult_ == "kWrongSequence") {
            firstFailed = i;
            break;
        }
    }
    ASSERT_LT(firstFailed, all.size());
    // An index above 0 proves that a sample precedes the first one that carries the state, which
    // is where the sample with the hidden state must sit.
    ASSERT_GT(firstFailed, 0U);
    LiveEnvironment::App().WriteStdin("e2e 0\n");
    // Waiting for the application's reply makes sure the command has been handled before samples
    // are counted again.
    ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: e2e 0", 5000));
    // A passing sample after failing ones carries an empty state again.
    const std::size_t before = samples.Count();
    // Samples sent before the switch may still be on their way, so three more are awaited and only
    // the newest is judged. With before at 20, the wait ends at 23 or more.
    ASSERT_TRUE(samples.WaitForCount(before + 3U));
    EXPECT_EQ(samples.All().back().e2eResult_, "");
    echo.Stop("/live/dds_tick[live]");
}

TEST_F(LiveEcho, StopEndsDeliveryQuickly) {
    Samples samples;
    TixEventEcho echo;
    ASSERT_EQ(EchoWhenKnown(echo, "/live/someip_tick[live]", EchoOptions(), samples), 0U);
    ASSERT_TRUE(samples.WaitForCount(1U));
    // A second Echo keeps the first; Stop with another name leaves it running.
    EXPECT_EQ(echo.Echo("/live/dds_tick[live]", EchoOptions(),
                        TixEventEcho::TextCallback([](const std::string&) {})),
              0U);
    echo.Stop("/live/dds_tick[live]");
    // The count is taken after the Stop with the other name, so one sample more proves that the
    // first echo is still delivering.
    const std::size_t n = samples.Count();
    ASSERT_TRUE(samples.WaitForCount(n + 1U));

    const auto start = Clock::now();
    echo.Stop("/live/someip_tick[live]");
    ExpectPromptStop(Clock::now() - start, "Echo stop");
    const std::size_t after = samples.Count();
    // At 10 samples a second, 300 ms would bring about three more samples if delivery were still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(samples.Count(), after) << "no sample after Stop returned";
    // The object echoes again after a stop.
    EXPECT_EQ(EchoWhenKnown(echo, "/live/dds_tick[live]", EchoOptions(), samples), 0U);
    EXPECT_TRUE(samples.WaitForCount(after + 1U));
}

TEST_F(LiveEcho, BadInputGetsItsResultCode) {
    struct Case {
        std::string name;
        EchoOptions options;
        std::uint32_t code;
    };
    // Builds options that differ from the defaults in one setting. It takes a plain function
    // pointer, so the lambdas passed in must not capture anything.
    auto with = [](void (*set)(EchoOptions&)) {
        EchoOptions o;
        set(o);
        return o;
    };
    // Codes 1, 2, 3, 8, 9 and 10 reject the form of the name or of an option. Code 5 goes to
    // well-formed requests that match no event, such as domain 6 or an address nobody publishes
    // on. The long name is a slash plus 5000 characters, 5001 in all, one over the limit.
    const std::vector<Case> cases = {
        {"", {}, 1U},
        {"/" + std::string(5000, 'a'), {}, 1U},
        {"live/dds_tick", {}, 1U},
        {"/1live", {}, 1U},
        {"/_live", {}, 1U},
        {"/live/", {}, 1U},
        {"/live/x[in/st]", with([](EchoOptions& o) { o.ddsNetwork_ = "01.2.3.4"; }), 2U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.ddsNetwork_ = "1.2.3."; }), 2U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.someipNetwork_ = "1net"; }), 3U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.networkIP_ = "fe80::1"; }), 10U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.uuid_ = "12a"; }), 8U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.domainId_ = 64U; }), 9U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.domainId_ = 999U; }), 9U},
        {"/live/nope", {}, 5U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.networkIP_ = "10.9.9.9"; }), 5U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.domainId_ = 6U; }), 5U},
        {"/live/dds_tick[live]", with([](EchoOptions& o) { o.uuid_ = "0999999"; }), 5U},
    };
    // Capturing has to begin before the loop, since the messages checked afterwards are logged
    // while the cases run.
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    for (const auto& c : cases) {
        TixEventEcho echo;
        // The name is cut to 40 characters in the failure message so that the 5001-character case
        // stays readable.
        EXPECT_EQ(echo.Echo(c.name, c.options, TixEventEcho::TextCallback([](const std::string&) {})), c.code)
            << c.name.substr(0, 40) << " dds=" << c.options.ddsNetwork_ << " ip=" << c.options.networkIP_;
    }
    EXPECT_TRUE(capture->Contains("Event name length should not be 0 or greater than 5000."));
    EXPECT_TRUE(capture->Contains("DDS Network '1.2.3.' format error"));
    EXPECT_TRUE(capture->Contains("SOME/IP Network '1net' format error"));
    EXPECT_TRUE(capture->Contains("Network IP 'fe80::1' format error"));
    EXPECT_TRUE(capture->Contains("Event uuid '12a' format error"));
    EXPECT_TRUE(capture->Contains("DomainId '64' range error"));
    EXPECT_TRUE(capture->Contains("Query result of event '/live/nope' is invalid."));

    // 5000 characters pass the length check, and the full form of the
    // options passes every check.
    EchoOptions good;
    good.ddsNetwork_ = "127.0.0.1";
    good.someipNetwork_ = "lo_net";
    good.networkIP_ = "fe80:0:0:0:0:0:0:1";
    good.uuid_ = "0123";
    // 63 is the last domain that passes; 64 gets code 9 in the table above.
    good.domainId_ = 63U;
    // CheckParam is static and needs no echo object. The slash plus 4999 characters makes exactly
    // 5000, the longest name accepted.
    EXPECT_EQ(TixEventEcho::CheckParam("/" + std::string(4999, 'a'), good), 0U);
    EXPECT_EQ(TixEventEcho::CheckParam("/live/dds_tick[inst/a][b]", EchoOptions()), 0U);
}

TEST_F(LiveEcho, SubscriptionFailuresLeaveNoEcho) {
    // The switch acts on the whole process, so it must be reset before an echo that is meant to
    // succeed, here or in a later test.
    tix::com::testing::SetInvalidSubscriber(true);
    Samples samples;
    TixEventEcho echo;
    // The retry ends at 6 because it repeats only on 5. So the daemon already knows the event and
    // the failure comes from the subscription itself.
    EXPECT_EQ(EchoWhenKnown(echo, "/live/dds_tick[live]", EchoOptions(), samples), 6U);
    tix::com::testing::ResetSwitches();
    tix::com::testing::SetSomeipAppInitState(3);
    EXPECT_EQ(
        echo.Echo("/live/someip_tick[live]", EchoOptions(),
                  TixEventEcho::SampleCallback([&samples](SampleInfo&& s) { samples.Add(std::move(s)); })),
        6U);
    tix::com::testing::ResetSwitches();
    // Idle again: the next echo works.
    EXPECT_EQ(
        echo.Echo("/live/someip_tick[live]", EchoOptions(),
                  TixEventEcho::SampleCallback([&samples](SampleInfo&& s) { samples.Add(std::move(s)); })),
        0U);
    EXPECT_TRUE(samples.WaitForCount(1U));
}

TEST_F(LiveEcho, APublisherThatDiesMidEcho) {
    // This test kills its publisher, so it starts one of its own; the shared live_app has to
    // survive for the other tests.
    auto fast = StartApp({"--fast", "200"}, "fast_dies.log");
    Samples samples;
    TixEventEcho echo;
    ASSERT_EQ(EchoWhenKnown(echo, "/live/fast[live]", EchoOptions(), samples), 0U);
    ASSERT_TRUE(samples.WaitForCount(5U));
    // SIGKILL cannot be caught, so the publisher gets no chance to withdraw its event or close its
    // connections.
    fast->Signal(SIGKILL);
    fast->Wait(5000);
    // Delivery ends; the echo stays stoppable.
    std::size_t last = samples.Count();
    EXPECT_TRUE(Eventually(
        [&] {
            // The sleep sets the gap between two counts whatever the polling interval of
            // Eventually is. At 200 samples a second a running publisher would add about 40 in
            // that time, so two equal counts mean that delivery has ended.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::size_t now = samples.Count();
            const bool settled = now == last;
            last = now;
            return settled;
        },
        5000));
    const auto start = Clock::now();
    echo.Stop("/live/fast[live]");
    ExpectPromptStop(Clock::now() - start, "Echo stop after the publisher died");
}

// ---- rate ----

struct HzRun {
    // Calls arrive while the test thread polls, so the methods below read the list under this
    // mutex.
    std::mutex mutex;
    std::vector<std::pair<TixeventHzType, std::vector<std::pair<std::string, EventHzInfo>>>> calls;
    TixEventHz::RateCallback Callback() {
        // The callback keeps a pointer to this HzRun, which must stay in place while the
        // measurement runs. Tests declare Running after it, so the thread is joined before the
        // HzRun is destroyed.
        return [this](const std::vector<std::pair<std::string, EventHzInfo>>& r, TixeventHzType t) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(t, r);
        };
    }
    std::size_t Cycles() {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& c : calls) {
            // Failure reports come through the same callback but are not measurement cycles, so
            // they are left out of this count.
            n += c.first == TixeventHzType::HZ_RESULT ? 1U : 0U;
        }
        return n;
    }
    std::size_t CountOf(TixeventHzType type) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& c : calls) {
            n += c.first == type ? 1U : 0U;
        }
        return n;
    }
    std::vector<std::pair<std::string, EventHzInfo>> Last() {
        std::lock_guard<std::mutex> lock(mutex);
        // Searches from the newest call backwards and passes over failure reports, so a late
        // report does not hide the last measurement. Before the first cycle the result is empty,
        // and Find then returns nullptr.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->first == TixeventHzType::HZ_RESULT) {
                return it->second;
            }
        }
        return {};
    }
};

// Runs a measurement on a thread of its own; stops and joins it at the end.
class Running {
  public:
    explicit Running(TixEventHz& hz) : hz_(hz), thread_([&hz] { hz.TixEventHzStart(); }) {}
    // Also covers a test that leaves early through a failed ASSERT: destroying a std::thread that
    // is still joinable would terminate the program.
    ~Running() { Stop(); }
    void Stop() {
        // The stop request must come before the join, or the join would wait for a measurement
        // that nobody ended. A second call is harmless for the thread, because Join checks
        // joinable().
        hz_.TixEventHzStop();
        Join();
    }
    // Waits without asking for a stop, so it returns only once TixEventHzStart ends by itself. The
    // subscription failure tests use it to prove just that.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    TixEventHz& hz_;
    std::thread thread_;
};

// Results of a temporary would dangle.
const EventHzInfo* Find(std::vector<std::pair<std::string, EventHzInfo>>&& r,
                        const std::string& name) = delete;
// The pointer leads into r and is valid only as long as r is, so callers first keep the result of
// Last() in a named variable. A name without a row gives nullptr.
const EventHzInfo* Find(const std::vector<std::pair<std::string, EventHzInfo>>& r, const std::string& name) {
    for (const auto& e : r) {
        if (e.first == name) {
            return &e.second;
        }
    }
    return nullptr;
}

TEST_F(LiveHz, TenHertzPublisherMeasuresTenHertz) {
    TixEventHz hz;
    HzRun run;
    ASSERT_TRUE(hz.Init({"/live/dds_tick[live]", "/live/someip_tick[live]", "/live/nope"}, 3U, HzOptions(),
                        run.Callback()));
    // An object that has been initialised refuses a second Init, even with a valid list.
    EXPECT_FALSE(hz.Init({"/live/dds_tick[live]"}, 3U, HzOptions(), run.Callback()));
    Running runner(hz);
    ASSERT_TRUE(Eventually([&] { return hz.TixEventHzReady(); }, 5000));
    bool measured = false;
    Eventually(
        [&] {
            const auto last = run.Last();
            const auto* dds = Find(last, "/live/dds_tick[live]");
            const auto* someip = Find(last, "/live/someip_tick[live]");
            // Both events must show a full window in the same result; until then the rate and the
            // extremes would rest on fewer than three intervals.
            measured = dds != nullptr && someip != nullptr && dds->window_ == 3U && someip->window_ == 3U;
            return measured;
        },
        15000);
    ASSERT_TRUE(measured);
    const auto last = run.Last();
    for (const char* name : {"/live/dds_tick[live]", "/live/someip_tick[live]"}) {
        const EventHzInfo& info = *Find(last, name);
        // Ten samples a second are 0.1 s apart. The tolerances accept 8 to 12 Hz, and single
        // intervals from 0.04 to 0.16 s.
        EXPECT_NEAR(info.rate_, 10.0, 2.0) << name;
        EXPECT_NEAR(info.minDelta_, 0.1, 0.06) << name;
        EXPECT_NEAR(info.maxDelta_, 0.1, 0.06) << name;
        EXPECT_LT(info.stdDev_, 0.05) << name;
        // Intervals kept in nanoseconds: not both extremes on whole microseconds.
        const auto ns = [](double seconds) { return std::llround(seconds * 1e9); };
        EXPECT_TRUE(ns(info.minDelta_) % 1000 != 0 || ns(info.maxDelta_) % 1000 != 0)
            << name << ": " << ns(info.minDelta_) << " ns, " << ns(info.maxDelta_) << " ns";
        EXPECT_TRUE(info.isSubscribed_);
        EXPECT_TRUE(info.isSubCreated_);
        EXPECT_FALSE(info.uuid_.empty());
        EXPECT_NE(info.uuid_, "unknown");
    }
    // An event nobody offers still gets a row, with the uuid \"unknown\", no subscription and an
    // empty window.
    const EventHzInfo* unknown = Find(last, "/live/nope");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->uuid_, "unknown");
    EXPECT_FALSE(unknown->isSubscribed_);
    EXPECT_TRUE(unknown->isSubCreated_);
    EXPECT_EQ(unknown->window_, 0U);

    const auto start = Clock::now();
    runner.Stop();
    ExpectPromptStop(Clock::now() - start, "hz stop");
}

// An event named after many that nothing registers: the daemon serves its
// event query at most 500 times a second, and the names are asked for
// together, so the real event is found and measured.
TEST_F(LiveHz, AnEventNamedAfterManyAbsentOnesIsMeasured) {
    TixEventHz hz;
    HzRun run;
    std::vector<std::string> names;
    // 600 names exceed the 500 queries served in a second, so asking for them one by one would
    // take over a second before the real event's turn.
    for (int i = 0; i < 600; ++i) {
        names.push_back("/live/absent" + std::to_string(i));
    }
    names.push_back("/live/dds_tick[live]");
    ASSERT_TRUE(hz.Init(names, 3U, HzOptions(), run.Callback()));
    Running runner(hz);
    bool measured = false;
    Eventually(
        [&] {
            const auto last = run.Last();
            const auto* dds = Find(last, "/live/dds_tick[live]");
            measured = dds != nullptr && dds->window_ == 3U;
            return measured;
        },
        15000);
    EXPECT_TRUE(measured) << "the event named last was never measured";
    runner.Stop();
}

// The publisher's own count of samples per second, from its last two reports.
bool PublisherRate(const Process& app, double& rate) {
    const std::string out = app.Stdout();
    std::vector<std::pair<double, double>> reports;
    std::size_t pos = 0;
    // Each round handles one report line and resumes at its newline, so no report is read twice.
    while ((pos = out.find("SENT ", pos)) != std::string::npos) {
        const auto end = out.find('\n', pos);
        // The output may be read while a line is still being written. Without its newline the last
        // number could be cut short, so the line is ignored.
        if (end == std::string::npos) {
            break;
        }
        double count = 0;
        double ns = 0;
        if (std::sscanf(out.substr(pos, end - pos).c_str(), "SENT %lf %lf", &count, &ns) == 2) {
            reports.emplace_back(count, ns);
        }
        pos = end;
    }
    if (reports.size() < 2U) {
        return false;
    }
    const auto& a = reports[reports.size() - 2];
    const auto& b = reports.back();
    // A report holds a running count and a time in nanoseconds. From 10000 at 1e9 to 20000 at 2e9,
    // the rate is 10000 / 1 = 10000 per second. Using differences keeps samples sent before the
    // earlier report out of the result.
    rate = (b.first - a.first) / ((b.second - a.second) / 1e9);
    return true;
}

TEST_F(LiveHz, TenKilohertzAgreesWithThePublishersCount) {
    auto fast = StartApp({"--fast", "10000"}, "fast.log");
    TixEventHz hz;
    HzRun run;
    ASSERT_TRUE(hz.Init({"/live/fast[live]"}, 10000U, HzOptions(), run.Callback()));
    Running runner(hz);
    // Full windows of 10000 intervals, then compare three cycles.
    bool full = false;
    Eventually(
        [&] {
            const auto infoRows = run.Last();
            const auto* info = Find(infoRows, "/live/fast[live]");
            // Until the window holds 10000 intervals, about one second of samples, the rate rests
            // on a shorter span than the publisher's count.
            full = info != nullptr && info->window_ == 10000U;
            return full;
        },
        20000);
    ASSERT_TRUE(full);
    int agreed = 0;
    std::string seen;
    // Up to four cycles are compared and two matches are enough, so a cycle disturbed by load does
    // not fail the test at once.
    for (int i = 0; i < 4 && agreed < 2; ++i) {
        const std::size_t cycles = run.Cycles();
        // Waits for a cycle newer than the last comparison, so that one result is not counted as
        // two matches.
        ASSERT_TRUE(Eventually([&] { return run.Cycles() > cycles; }, 3000));
        double sent = 0;
        ASSERT_TRUE(PublisherRate(*fast, sent));
        const auto rows = run.Last();
        const double measured = Find(rows, "/live/fast[live]")->rate_;
        seen += " " + std::to_string(measured) + "/" + std::to_string(sent);
        // One percent is allowed: for 10000 sent, 9900 to 10100 measured agrees.
        agreed += std::abs(measured - sent) <= 0.01 * sent ? 1 : 0;
    }
    EXPECT_GE(agreed, 2) << "measured/sent:" << seen;
    runner.Stop();
    fast->Signal(SIGTERM);
    EXPECT_EQ(fast->Wait(5000), 0);
}

TEST_F(LiveHz, ArrivalModeCallsPerSample) {
    TixEventHz hz;
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::string name;
    ASSERT_TRUE(hz.Init({"/live/someip_tick[live]"}, HzOptions(), [&](const std::string& n) {
        std::lock_guard<std::mutex> lock(mutex);
        name = n;
        // Raised after the name is stored, so once three calls are seen the name has been set. The
        // atomic lets the test poll without taking the mutex.
        ++calls;
    }));
    Running runner(hz);
    EXPECT_TRUE(Eventually([&] { return calls.load() >= 3; }, 10000));
    // Stopping comes before the lock below: with the mutex held, a callback waiting for it could
    // keep the join from finishing.
    runner.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(name, "/live/someip_tick[live]");
}

TEST_F(LiveHz, FailedSubscriptionsAreReportedOnceAndEndTheRun) {
    // Every DDS subscription fails: reported once as DDS, then all failed.
    {
        tix::com::testing::SetInvalidSubscriber(true);
        TixEventHz hz;
        HzRun run;
        ASSERT_TRUE(hz.Init({"/live/dds_tick[live]"}, 3U, HzOptions(), run.Callback()));
        Running runner(hz);
        EXPECT_TRUE(Eventually([&] { return run.CountOf(TixeventHzType::ALL_SUB_FAILED) == 1U; }, 15000));
        // Join instead of Stop: it returns only if the failed measurement ends without being told
        // to. After it the counts no longer change, which makes the check for exactly one report
        // reliable.
        runner.Join();
        EXPECT_EQ(run.CountOf(TixeventHzType::DDS_SUB_FAILED), 1U);
        tix::com::testing::ResetSwitches();
    }
    // Both bindings fail: each is reported once and the measurement ends.
    {
        tix::com::testing::SetInvalidSubscriber(true);
        TixEventHz hz;
        HzRun run;
        ASSERT_TRUE(
            hz.Init({"/live/dds_tick[live]", "/live/someip_tick[live]"}, 3U, HzOptions(), run.Callback()));
        // The capture is opened before the thread starts, so a message logged right at the
        // beginning is not missed.
        auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
        Running runner(hz);
        runner.Join();
        EXPECT_EQ(run.CountOf(TixeventHzType::DDS_SUB_FAILED), 1U);
        EXPECT_EQ(run.CountOf(TixeventHzType::SOMEIP_SUB_FAILED), 1U);
        EXPECT_TRUE(capture->Contains("DDS and SOMEIP record all failed! Stop."));
        EXPECT_FALSE(hz.TixEventHzReady());
        tix::com::testing::ResetSwitches();
    }
    // The SOME/IP side fails once; the key subscribes on the next cycle and
    // counts as created from then on, next to a live DDS key.
    {
        tix::com::testing::SetSomeipAppInitState(1);
        TixEventHz hz;
        HzRun run;
        TixEventHz::RateCallback inner = run.Callback();
        ASSERT_TRUE(
            hz.Init({"/live/someip_tick[live]", "/live/dds_tick[live]"}, 3U, HzOptions(),
                    [&inner](const std::vector<std::pair<std::string, EventHzInfo>>& r, TixeventHzType t) {
                        // The switch is reset from within the failure report, so the first attempt
                        // is sure to fail and the next cycle finds a working binding. A reset from
                        // the test thread could come too early or too late.
                        if (t == TixeventHzType::SOMEIP_SUB_FAILED) {
                            tix::com::testing::ResetSwitches();
                        }
                        inner(r, t);
                    }));
        Running runner(hz);
        bool live = false;
        Eventually(
            [&] {
                const auto infoRows = run.Last();
                const auto* info = Find(infoRows, "/live/someip_tick[live]");
                // A window above 0 shows that intervals were really measured, beyond the flags
                // saying that the subscription exists.
                live = info != nullptr && info->isSubscribed_ && info->isSubCreated_ && info->window_ > 0U;
                return live;
            },
            15000);
        EXPECT_TRUE(live);
        EXPECT_EQ(run.CountOf(TixeventHzType::SOMEIP_SUB_FAILED), 1U);
        // The DDS key stays live throughout, so the failure on the SOME/IP side must not be
        // reported as a failure of everything.
        EXPECT_EQ(run.CountOf(TixeventHzType::ALL_SUB_FAILED), 0U);
        runner.Stop();
        tix::com::testing::ResetSwitches();
    }
}

TEST_F(LiveHz, CyclesWithoutSamplesAndAnEmptyWindow) {
    TixEventHz hz;
    HzRun run;
    ASSERT_TRUE(hz.Init({"/live/someip_tick[live]"}, 3U, HzOptions(), run.Callback()));
    TixEventHz none;
    HzRun noneRun;
    ASSERT_TRUE(none.Init({"/live/someip_tick[live]"}, 0U, HzOptions(), noneRun.Callback()));
    Running runner(hz);
    Running noneRunner(none);
    auto windowIs = [&run](std::uint32_t n) {
        const auto infoRows = run.Last();
        const auto* info = Find(infoRows, "/live/someip_tick[live]");
        // The check of isSubscribed_ keeps a row from before the subscription, whose window is
        // also 0, from passing as an idle cycle in windowIs(0U).
        return info != nullptr && info->window_ == n && info->isSubscribed_;
    };
    ASSERT_TRUE(Eventually([&] { return windowIs(3U); }, 15000));
    // No sample between two cycles: zeros, although the window still holds intervals.
    LiveEnvironment::App().WriteStdin("pause 2500\n");
    // The pause of 2.5 s is longer than two of the 1 s cycles, so at least one whole cycle passes
    // without a sample.
    ASSERT_TRUE(Eventually([&] { return windowIs(0U); }, 5000));
    const auto idleRows = run.Last();
    const auto* idle = Find(idleRows, "/live/someip_tick[live]");
    EXPECT_EQ(idle->rate_, 0.0);
    EXPECT_EQ(idle->maxDelta_, 0.0);
    // The next samples bring the window back.
    ASSERT_TRUE(Eventually([&] { return windowIs(3U); }, 8000));
    // A window of 0 keeps no interval.
    const auto emptyRows = noneRun.Last();
    const auto* empty = Find(emptyRows, "/live/someip_tick[live]");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->window_, 0U);
    EXPECT_EQ(empty->rate_, 0.0);
}

TEST_F(LiveHz, InitRefusesEmptyAndOversizedLists) {
    TixEventHz none;
    // These objects are never started, so a null callback is enough here; the last case shows that
    // Init accepts one.
    EXPECT_FALSE(none.Init({}, 3U, HzOptions(), nullptr));
    TixEventHz tooMany;
    // The limit applies to the list as given: 5001 copies of one name are refused although they
    // name a single event, and 5000 copies are accepted.
    EXPECT_FALSE(tooMany.Init(std::vector<std::string>(5001, "/live/x"), 3U, HzOptions(), nullptr));
    TixEventHz enough;
    EXPECT_TRUE(enough.Init(std::vector<std::string>(5000, "/live/x"), 3U, HzOptions(), nullptr));
}

}  // namespace
