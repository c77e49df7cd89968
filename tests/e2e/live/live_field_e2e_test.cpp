// Field echo, get, set and rate against a real wardend and live_app: the
// notifications, get and set round trips (typed-in text and a JSON file), a
// field without notifier, a server that answers with an error, every result
// code, and quick stops.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "live_env.h"
#include "tix/com/testing/testing.h"
#include "tix/tools/field/tix_field_echo_call.h"
#include "tix/tools/field/tix_field_hz.h"

namespace {

using namespace tix::e2e;
using namespace tix::e2e::live;
using tix::tixfield::EchoCallOptions;
using tix::tixfield::FieldHzInfo;
using tix::tixfield::HzOptions;
using tix::tixfield::SampleHzInfo;
using tix::tixfield::SampleHzType;
using tix::tixfield::SampleInfo;
using tix::tixfield::TixFieldEchoCall;
using tix::tixfield::TixFieldHz;
using tix::tixfield::TixFieldSetParams;
using Clock = std::chrono::steady_clock;
using Status = SampleInfo::StatusCode;

// Collects the samples of one callback so a test can wait for them and look at them later. The
// client may call back on a thread of its own while the test reads, so every access takes mutex_.
// Callback() captures this, so the object has to outlive the client; the tests declare Samples
// before the TixFieldEchoCall, which is then destroyed first.
class Samples {
  public:
    tix::tixfield::FieldCallback Callback() {
        return [this](SampleInfo&& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.push_back(std::move(s));
            cv_.notify_all();
        };
    }
    // Searches everything received so far, not just new samples, so a fragment that has already
    // arrived returns true at once. Wait for a text that earlier traffic cannot contain. Returns
    // false once timeoutMs has passed without a match.
    bool WaitFor(const std::string& fragment, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& s : samples_) {
                if (s.data_.find(fragment) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // Returns a copy made under the lock, so a caller can iterate while notifications keep
    // arriving. Calling front() or back() on it needs at least one sample, which is why the tests
    // assert Count() or WaitFor() first.
    std::vector<SampleInfo> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SampleInfo> samples_;
};

EchoCallOptions Named(const std::string& name) {
    EchoCallOptions o;
    o.fieldName_ = name;
    return o;
}

// Waits until the daemon knows the field (libtix_cm registers shortly after
// the start), then runs the call.
template <typename Call>
std::int32_t WhenKnown(Call call) {
    // Code 5 is the answer for a field that is not known yet, so it doubles as the retry condition
    // and the starting value. Any other code, success or failure, ends the wait; if the field
    // never appears, the caller gets 5. The call can run several times, so it must be repeatable.
    std::int32_t rc = 5;
    Eventually(
        [&] {
            rc = call();
            return rc != 5;
        },
        10000);
    return rc;
}

// Tests of the daemon: they skip without a PID namespace of their own.
using LiveField = tix::e2e::NeedsOwnPidNamespace;
using LiveFieldHz = tix::e2e::NeedsOwnPidNamespace;

TEST_F(LiveField, EchoGetAndSetRoundTrip) {
    Samples notes;
    Samples got;
    Samples set;
    TixFieldEchoCall field;
    ASSERT_EQ(field.Init(Named("/live/field[live]")), 0);
    // A second Init on a client that is already initialised is refused with its own code, 2, and
    // the client stays usable for the calls below.
    EXPECT_EQ(field.Init(Named("/live/field[live]")), 2);
    // false: the client is made for all three parts.
    ASSERT_EQ(WhenKnown([&] { return field.Echo(notes.Callback(), false); }), 0);
    ASSERT_TRUE(notes.WaitFor("text: \"tick "));
    EXPECT_EQ(notes.All().front().statusCode_, Status::SUCCESS);

    // The client serves get and set as well.
    EXPECT_EQ(field.Get(got.Callback(), true), 0);
    // No wait is needed here: Get runs the callback before it returns, so the count is exact
    // straight away. The same holds for Set below.
    ASSERT_EQ(got.Count(), 1U);
    EXPECT_NE(got.All().front().data_.find("text: \"tick "), std::string::npos) << got.All().front().data_;

    TixFieldSetParams typed;
    typed.inputParam_ = R"({"count": 77, "text": "typed in"})";
    EXPECT_EQ(field.Set(typed, set.Callback(), true), 0);
    ASSERT_EQ(set.Count(), 1U);
    // The whole text is compared, including the closing separator without a newline after it. The
    // reply must hold the new value, and neither 77 nor "typed in" can be mistaken for a "tick"
    // notification.
    EXPECT_EQ(set.All().front().data_, "count: 77\ntext: \"typed in\"\n---") << set.All().front().retInfo_;
    // The server notifies what was set.
    EXPECT_TRUE(notes.WaitFor("text: \"typed in\""));

    const std::string path = Dir() / "value.json";
    WriteFile(path, R"({"count": 4242, "text": "from a file"})");
    TixFieldSetParams file;
    file.jsonFile_ = path;
    // Both sources are filled in to show that the file wins: the reply must hold 4242, not the 1
    // given here.
    file.inputParam_ = R"({"count": 1, "text": "ignored"})";
    EXPECT_EQ(field.Set(file, set.Callback(), true), 0);
    ASSERT_EQ(set.Count(), 2U);
    EXPECT_EQ(set.All().back().data_, "count: 4242\ntext: \"from a file\"\n---");
    EXPECT_TRUE(notes.WaitFor("from a file"));

    const auto start = Clock::now();
    field.Stop();
    ExpectPromptStop(Clock::now() - start, "Field stop");
    // The baseline is taken only after Stop has returned. The field notifies about ten times a
    // second, so 300 ms would let around three more samples in if the subscription were still
    // alive.
    const std::size_t after = notes.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(notes.Count(), after) << "no notification after Stop returned";
    // After Stop the client answers like one that was never initialised, with code 1.
    EXPECT_EQ(field.Echo(notes.Callback(), true), 1);

    // A client made for the notifier alone has no getter.
    Samples more;
    TixFieldEchoCall echoOnly;
    ASSERT_EQ(echoOnly.Init(Named("/live/field[live]")), 0);
    // Here the second argument is true, unlike the first Echo of this test, so the client is made
    // for the notifier only and the Get that follows fails with 8.
    ASSERT_EQ(echoOnly.Echo(more.Callback(), true), 0);
    EXPECT_EQ(echoOnly.Get(more.Callback(), true), 8);
    // A getter client of its own answers.
    TixFieldEchoCall getter;
    ASSERT_EQ(getter.Init(Named("/live/field[live]")), 0);
    EXPECT_EQ(getter.Get(got.Callback(), true), 0);
    // got still holds the sample from the first Get, so one more makes two.
    EXPECT_EQ(got.Count(), 2U);
}

TEST_F(LiveField, NotificationE2EStatesAreReported) {
    Samples notes;
    TixFieldEchoCall field;
    ASSERT_EQ(field.Init(Named("/live/field[live]")), 0);
    ASSERT_EQ(WhenKnown([&] { return field.Echo(notes.Callback(), true); }), 0);
    ASSERT_TRUE(notes.WaitFor("tick "));
    for (const auto& s : notes.All()) {
        EXPECT_EQ(s.e2eResult_, "");
    }
    // The application is switched through its stdin, and the test waits for the printed
    // confirmation before counting. Without that wait, notifications sent before the switch would
    // be counted as sent after it.
    LiveEnvironment::App().WriteStdin("e2e 3\n");
    ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: e2e 3", 5000));
    const std::size_t before = notes.Count();
    // Three more samples are awaited but only two failures are required below, which leaves room
    // for one notification that was already on its way when the mode changed.
    ASSERT_TRUE(Eventually([&] { return notes.Count() >= before + 3U; }, 5000));
    LiveEnvironment::App().WriteStdin("e2e 0\n");
    ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: e2e 0", 5000));
    // Every failing notification carries its state, the first one included.
    const auto all = notes.All();
    std::size_t failed = 0;
    // Starts one past the last index, so when nothing failed the ASSERT_LT below stops the test
    // instead of letting the loop check an empty range.
    std::size_t firstFailed = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].e2eResult_ == "kError") {
            firstFailed = std::min(firstFailed, i);
            ++failed;
        }
    }
    EXPECT_GE(failed, 2U);
    ASSERT_LT(firstFailed, all.size());
    // Shows that the failures form one unbroken run. With failures at 4, 5 and 7, firstFailed is 4
    // and failed is 3, so indexes 4 to 6 are checked and 6 is caught as a gap.
    for (std::size_t i = firstFailed; i < firstFailed + failed; ++i) {
        EXPECT_EQ(all[i].e2eResult_, "kError") << i;
    }
    // Two further samples make sure that the last one was sent after the mode was reset, so its
    // state must be empty again.
    const std::size_t after = notes.Count();
    ASSERT_TRUE(Eventually([&] { return notes.Count() >= after + 2U; }, 5000));
    EXPECT_EQ(notes.All().back().e2eResult_, "");

    // A getter reply with a failed check carries its state too, logged at Warn.
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    Samples got;
    TixFieldEchoCall getter;
    ASSERT_EQ(getter.Init(Named("/live/field[live]")), 0);
    LiveEnvironment::App().WriteStdin("e2e 2\n");
    ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: e2e 2", 5000));
    // A failed check does not change the result code: Get still returns 0, and the state travels
    // in the sample's e2eResult_.
    EXPECT_EQ(getter.Get(got.Callback(), true), 0);
    LiveEnvironment::App().WriteStdin("e2e 0\n");
    // "e2e 0" was already printed once earlier in this test, so waiting for that line alone could
    // match the old output. The three lines in sequence can only match after the second reset.
    ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: e2e 0\n[INFO]: e2e 2\n[INFO]: e2e 0", 5000));
    EXPECT_EQ(getter.Get(got.Callback(), true), 0);
    ASSERT_EQ(got.Count(), 2U);
    EXPECT_EQ(got.All()[0].e2eResult_, "kWrongSequence");
    EXPECT_EQ(got.All()[1].e2eResult_, "");
    EXPECT_TRUE(capture->Contains(
        ara::vandu::common::log::LogLevel::kWarn,
        "[TixFieldEchoCallImpl][e2e protection error][fieldName=/live/field[live]][profileStatus="
        "kWrongSequence]"));
}

// Each block uses a client of its own, so no state carries over between cases. The log capture is
// shared by all blocks and keeps growing, so a Contains check shows that a line was logged at some
// point up to then, not that the latest call logged it.
TEST_F(LiveField, FailuresGetTheirResultCodes) {
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    {
        Samples s;
        TixFieldEchoCall field;
        EXPECT_EQ(field.Echo(s.Callback(), true), 1);
        EXPECT_EQ(field.Get(s.Callback(), true), 1);
        EXPECT_EQ(field.Set({}, s.Callback(), true), 1);
        // The unary plus turns each captureless lambda into a plain function pointer. Every lambda
        // has its own type, so the braced list could not be deduced without it.
        for (auto set : {+[](EchoCallOptions& o) { o.domainId_ = 64U; },
                         +[](EchoCallOptions& o) { o.ddsNetwork_ = "1.2.3"; },
                         +[](EchoCallOptions& o) { o.someipNetwork_ = "1net"; },
                         +[](EchoCallOptions& o) { o.networkIP_ = "fe80::1::2"; },
                         +[](EchoCallOptions& o) { o.uuid_ = "x1"; }}) {
            // Fresh options in each round keep exactly one setting invalid. The same client is
            // reused, which also shows that a failed Init leaves it uninitialised; otherwise the
            // next round would return 2 instead of 1.
            EchoCallOptions bad = Named("/live/field[live]");
            set(bad);
            EXPECT_EQ(field.Init(bad), 1);
        }
        EXPECT_TRUE(capture->Contains("[TixFieldEchoCallImpl][CheckOptions Failed]"));
    }
    {
        // A getter only: no echo, but get works.
        Samples s;
        TixFieldEchoCall field;
        ASSERT_EQ(field.Init(Named("/live/getonly[live]")), 0);
        // Code 7 means the field was found but lacks the requested part. WhenKnown stops on it
        // because it retries only on 5.
        EXPECT_EQ(WhenKnown([&] { return field.Echo(s.Callback(), true); }), 7);
        EXPECT_TRUE(capture->Contains(
            "[TixFieldEchoCallImpl][Don't have notify][can't Echo() fieldName=/live/getonly[live]]"));
        EXPECT_EQ(field.Get(s.Callback(), true), 0);
        ASSERT_EQ(s.Count(), 1U);
        EXPECT_NE(s.All().front().data_.find("initial"), std::string::npos);
        EXPECT_EQ(field.Set({"", "{}"}, s.Callback(), true), 7);
    }
    {
        // No getter: get is refused before anything is sent.
        Samples s;
        TixFieldEchoCall field;
        ASSERT_EQ(field.Init(Named("/live/nogetter[live]")), 0);
        EXPECT_EQ(WhenKnown([&] { return field.Get(s.Callback(), true); }), 7);
        EXPECT_TRUE(capture->Contains(
            "[TixFieldEchoCallImpl][Don't have getter][Can't Get() fieldName=/live/nogetter[live]]"));
        EXPECT_EQ(s.Count(), 0U);
    }
    {
        // The server answers get and set with an error: no callback.
        Samples s;
        TixFieldEchoCall field;
        ASSERT_EQ(field.Init(Named("/live/errfield[live]")), 0);
        EXPECT_EQ(WhenKnown([&] { return field.Get(s.Callback(), true); }), 8);
        EXPECT_TRUE(capture->Contains("[TixFieldEchoCallImpl][Field get value from server failed][Error=4]"));
        TixFieldSetParams typed;
        typed.inputParam_ = R"({"count": 1, "text": "x"})";
        EXPECT_EQ(field.Set(typed, s.Callback(), true), 8);
        EXPECT_EQ(s.Count(), 0U);
    }
    {
        // A reply that does not decode: 9, and the callback still gets the sample.
        Samples s;
        TixFieldEchoCall field;
        ASSERT_EQ(field.Init(Named("/live/field[live]")), 0);
        LiveEnvironment::App().WriteStdin("short 1\n");
        ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: short 1", 5000));
        // The code is kept and checked only after the mode has been switched back, because the
        // application is shared with the other tests and must not go on sending short replies.
        const std::int32_t rc = WhenKnown([&] { return field.Get(s.Callback(), true); });
        LiveEnvironment::App().WriteStdin("short 0\n");
        ASSERT_TRUE(LiveEnvironment::App().WaitForStdout("[INFO]: short 0", 5000));
        EXPECT_EQ(rc, 9);
        EXPECT_TRUE(capture->Contains("[TixFieldEchoCallImpl][Deserialize field value failed]"));
        ASSERT_EQ(s.Count(), 1U);
        EXPECT_NE(s.All().front().statusCode_, Status::SUCCESS);
    }
    {
        Samples s;
        TixFieldEchoCall field;
        ASSERT_EQ(field.Init(Named("/live/nofield[live]")), 0);
        // Called once, without WhenKnown: 5 is the expected answer here, and retrying would only
        // use up the full ten seconds.
        EXPECT_EQ(field.Get(s.Callback(), true), 5);
        EXPECT_TRUE(
            capture->Contains("[TixFieldEchoCallImpl][Can't define field][fieldName=/live/nofield[live]"));
    }
    {
        // Values that cannot be sent.
        Samples s;
        TixFieldEchoCall field;
        ASSERT_EQ(field.Init(Named("/live/field[live]")), 0);
        // The params are given as file path first, then typed text. The cases are no input at all,
        // a file that does not exist, a file with cut-off JSON, and well-formed JSON whose count
        // is a string instead of a number.
        struct Case {
            TixFieldSetParams params;
            const char* line;
        } cases[] = {
            {{"", ""}, "[TixFieldEchoCallImpl][param for inputParam is empty]"},
            {{Dir() / "missing.json", ""}, "[TixFieldEchoCallImpl] Jsonfile unexisted!"},
            {{Dir() / "broken.json", ""}, "[TixFieldEchoCallImpl][The input jsonfile format is wrong]"},
            {{"", R"({"count": "many", "text": "x"})"},
             "[SerializeByCommandLine failed][dataTypeName=/live/Tick]"},
        };
        // Must be written before the loop runs, since the table above only builds the path.
        // missing.json is deliberately never created.
        WriteFile(Dir() / "broken.json", R"({"count": 1,)");
        for (const auto& c : cases) {
            // All four cases share code 10, so only the log line tells them apart.
            EXPECT_EQ(WhenKnown([&] { return field.Set(c.params, s.Callback(), true); }), 10) << c.line;
            EXPECT_TRUE(capture->Contains(c.line)) << c.line;
        }
        EXPECT_TRUE(
            capture->Contains("[TixFieldEchoCallImpl][Input params is not right or serialize failed]"));
        EXPECT_EQ(s.Count(), 0U);
    }
}

// ---- rate ----

struct HzRun {
    // Guards calls, which the rate loop's callback fills while the test thread polls through
    // CountOf and Last.
    std::mutex mutex;
    std::vector<SampleHzInfo> calls;
    // Captures this. The tests declare HzRun after the TixFieldHz, so it is destroyed first; a
    // Running declared after both stops and joins the loop before either of them goes away.
    tix::tixfield::HzCallback Callback() {
        return [this](SampleHzInfo&& info) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(info));
        };
    }
    std::size_t CountOf(SampleHzType type) {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t n = 0;
        for (const auto& c : calls) {
            n += c.type_ == type ? 1U : 0U;
        }
        return n;
    }
    // Walks backwards to the newest HZ_RESULT and skips reports of other types, such as failed
    // clients. Returns an empty vector while no result has arrived, so polling can begin at once.
    std::vector<FieldHzInfo> Last() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->type_ == SampleHzType::HZ_RESULT) {
                return it->hzInfos_;
            }
        }
        return {};
    }
};

// Results of a temporary would dangle.
const FieldHzInfo* Find(std::vector<FieldHzInfo>&& r, const std::string& name) = delete;
// The pointer refers into r and is valid only while that vector lives unchanged. Returns nullptr
// when no row has the name, and the first row if several do.
const FieldHzInfo* Find(const std::vector<FieldHzInfo>& r, const std::string& name) {
    for (const auto& e : r) {
        if (e.name_ == name) {
            return &e;
        }
    }
    return nullptr;
}

// Runs the blocking Start() on a thread of its own for the length of a scope. The destructor stops
// and joins, so a failing ASSERT that leaves the test early does not destroy a joinable
// std::thread, which would terminate the process.
class Running {
  public:
    // The lambda captures the reference parameter, which refers to the caller's object, so it
    // stays valid after the constructor has returned.
    explicit Running(TixFieldHz& hz) : hz_(hz), thread_([&hz] { hz.Start(); }) {}
    ~Running() { Stop(); }
    void Stop() {
        // The loop has to be told to stop before the join, or the join could wait forever. Stop
        // may run twice, once from the test and once from the destructor; the joinable() check
        // makes the second join do nothing.
        hz_.Stop();
        Join();
    }
    // Used on its own when the run is expected to end by itself: it returns only if Start() came
    // back without a Stop() call.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    TixFieldHz& hz_;
    std::thread thread_;
};

TEST_F(LiveFieldHz, NotificationRateOfEachInstance) {
    TixFieldHz hz;
    HzRun run;
    HzOptions options;
    options.windowSize_ = 5U;
    // Absent fields and fields without a notifier do not make Init fail; they show up later as
    // rows in the results.
    ASSERT_EQ(hz.Init({"/live/field[live]", "/live/getonly[live]", "/live/nope", "/live/field[live]"},
                      options, run.Callback()),
              0);
    EXPECT_EQ(hz.Init({"/live/field[live]"}, options, run.Callback()), 2);
    Running runner(hz);
    bool measured = false;
    Eventually(
        [&] {
            const auto infoRows = run.Last();
            const auto* info = Find(infoRows, "/live/field[live]");
            // Earlier results may cover fewer samples, so the values are judged only once the
            // window is full. At about ten notifications a second, five take roughly half a
            // second.
            measured = info != nullptr && info->window_ == 5U;
            return measured;
        },
        15000);
    ASSERT_TRUE(measured);
    const auto last = run.Last();
    // The name given twice is measured once.
    std::size_t fieldRows = 0;
    for (const auto& e : last) {
        fieldRows += e.name_ == "/live/field[live]" ? 1U : 0U;
    }
    EXPECT_EQ(fieldRows, 1U);
    const FieldHzInfo& field = *Find(last, "/live/field[live]");
    // Ten notifications a second are 0.1 s apart. The tolerances accept 8 to 12 a second and gaps
    // from 0.04 to 0.16 s, to allow for scheduling jitter.
    EXPECT_NEAR(field.rate_, 10.0, 2.0);
    EXPECT_NEAR(field.minDelta_, 0.1, 0.06);
    EXPECT_NEAR(field.maxDelta_, 0.1, 0.06);
    EXPECT_TRUE(field.isSubCreated_);
    EXPECT_NE(field.uuid_, "unknown");
    // Without a notifier the field never gets a client, and no failure is reported.
    const FieldHzInfo* getOnly = Find(last, "/live/getonly[live]");
    ASSERT_NE(getOnly, nullptr);
    EXPECT_FALSE(getOnly->isSubCreated_);
    EXPECT_EQ(getOnly->window_, 0U);
    // A name that nobody registers still gets a row, marked by the uuid "unknown" and no
    // subscription.
    const FieldHzInfo* nope = Find(last, "/live/nope");
    ASSERT_NE(nope, nullptr);
    EXPECT_EQ(nope->uuid_, "unknown");
    EXPECT_FALSE(nope->isSubscribed_);
    EXPECT_EQ(run.CountOf(SampleHzType::SOMEIP_CLIENT_FAILED), 0U);

    const auto start = Clock::now();
    runner.Stop();
    ExpectPromptStop(Clock::now() - start, "hz stop");
}

// Many names that no application registers before the real one: the
// daemon serves its field query at most 500 times a second, and the names
// are asked for together, so the real field is found and measured.
TEST_F(LiveFieldHz, AFieldNamedAfterManyAbsentOnesIsMeasured) {
    TixFieldHz hz;
    HzRun run;
    HzOptions options;
    options.windowSize_ = 5U;
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) {
        names.push_back("/live/absent" + std::to_string(i));
    }
    // The real name goes last, behind 600 absent ones, so it is reached only if the absent names
    // do not hold up the search. The 601 names stay below the limit of 5000.
    names.push_back("/live/field[live]");
    ASSERT_EQ(hz.Init(names, options, run.Callback()), 0);
    Running runner(hz);
    bool measured = false;
    Eventually(
        [&] {
            const auto infoRows = run.Last();
            const auto* info = Find(infoRows, "/live/field[live]");
            measured = info != nullptr && info->window_ == 5U;
            return measured;
        },
        15000);
    EXPECT_TRUE(measured) << "the field named last was never found";
    runner.Stop();
}

TEST_F(LiveFieldHz, AWindowOfOne) {
    TixFieldHz hz;
    HzRun run;
    HzOptions options;
    options.windowSize_ = 1U;
    ASSERT_EQ(hz.Init({"/live/field[live]"}, options, run.Callback()), 0);
    Running runner(hz);
    bool measured = false;
    Eventually(
        [&] {
            const auto infoRows = run.Last();
            const auto* info = Find(infoRows, "/live/field[live]");
            measured = info != nullptr && info->window_ == 1U;
            return measured;
        },
        15000);
    ASSERT_TRUE(measured);
    const auto rows = run.Last();
    const FieldHzInfo& info = *Find(rows, "/live/field[live]");
    // A single entry is both the smallest and the largest delta and has no spread, so exact
    // comparison of the floating-point values is fine here.
    EXPECT_EQ(info.minDelta_, info.maxDelta_);
    EXPECT_EQ(info.stdDev_, 0.0);
}

TEST_F(LiveFieldHz, FailedClientsAndBadOptions) {
    {
        // The only field has no notifier: the first cycle ends the run.
        TixFieldHz hz;
        HzRun run;
        ASSERT_EQ(hz.Init({"/live/getonly[live]"}, HzOptions(), run.Callback()), 0);
        Running runner(hz);
        EXPECT_TRUE(Eventually([&] { return run.CountOf(SampleHzType::ALL_CLIENT_FAILED) == 1U; }, 15000));
        // Joins without calling Stop first, which shows that the run ended on its own after the
        // report.
        runner.Join();
    }
    {
        // A client that cannot be made is reported once, then the run ends.
        tix::com::testing::SetInvalidFieldClient(true);
        TixFieldHz hz;
        HzRun run;
        ASSERT_EQ(hz.Init({"/live/field[live]"}, HzOptions(), run.Callback()), 0);
        Running runner(hz);
        EXPECT_TRUE(Eventually([&] { return run.CountOf(SampleHzType::ALL_CLIENT_FAILED) == 1U; }, 15000));
        runner.Join();
        // Unlike the field without a notifier, a client that could not be made is also reported
        // individually, and just once.
        EXPECT_EQ(run.CountOf(SampleHzType::SOMEIP_CLIENT_FAILED), 1U);
        tix::com::testing::ResetSwitches();
    }
    // Each row changes one thing around a limit: windows 0 and 1000001 are refused while 1000000
    // passes, and 5001 names are refused while 5000 pass. The names in the long lists are
    // identical, so the limit applies to the list as given, before repeated names are merged.
    struct Case {
        std::vector<std::string> names;
        std::uint32_t window;
        std::uint16_t domain;
        std::int32_t code;
    } cases[] = {
        {{"/live/field[live]"}, 0U, 1000U, 1},
        {{"/live/field[live]"}, 1000001U, 1000U, 1},
        {{"/live/field[live]"}, 1000000U, 1000U, 0},
        {{"/live/field[live]"}, 5U, 64U, 1},
        {{}, 5U, 1000U, 1},
        {std::vector<std::string>(5001, "/live/x"), 5U, 1000U, 1},
        {std::vector<std::string>(5000, "/live/x"), 5U, 1000U, 0},
    };
    auto capture = ara::vandu::common::log::LogManager::GetInstance().Capture();
    for (const auto& c : cases) {
        TixFieldHz hz;
        HzOptions options;
        options.windowSize_ = c.window;
        options.domainId_ = c.domain;
        // Init accepts a null callback; these objects are never started, so nothing is ever
        // delivered to it.
        EXPECT_EQ(hz.Init(c.names, options, nullptr), c.code) << c.names.size() << " " << c.window;
    }
    EXPECT_TRUE(capture->Contains("[TixFieldHzImpl]: Window size must be an integer [1 1000000]."));
    EXPECT_TRUE(capture->Contains("[TixFieldHzImpl][Check hzOptions Failed]"));
    EXPECT_TRUE(
        capture->Contains("[TixFieldHzImpl][The number of the input field should not be 0 or more than "
                          "5000][fieldList.size=5001]"));
    TixFieldHz idle;
    // Start runs directly on the test thread, because without an Init it has to log the failure
    // and return instead of entering the loop.
    idle.Start();
    EXPECT_TRUE(capture->Contains("[TixFieldHzImpl][Init Failed][Can't Start Hz]"));
}

}  // namespace
