/*
 * Exercises promise and future through their public calls: waiting, errors, ends that go away
 * early, continuations and deferred results, plus the byte order of String. Tests that use a
 * second thread join it before checking, so plain variables written there can be read without a
 * lock. Waits of zero length ask whether a result is present without blocking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ara/core/future.h"
#include "ara/core/string.h"

using ara::core::ErrorCode;
using ara::core::Future;
using ara::core::future_status;
using ara::core::FutureErrc;
using ara::core::Promise;

TEST(Future, WaitForTellsTimeoutValueAndError) {
    Promise<int> p;
    Future<int> f = p.get_future();
    ASSERT_TRUE(f.valid());
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(20)), future_status::kTimeout);
    p.set_value(7);
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), future_status::kReady);
    auto r = f.GetResult();
    ASSERT_TRUE(r.HasValue());
    EXPECT_EQ(r.Value(), 7);
    // GetResult moves the shared state out of the future, so another call would return kNoState.
    EXPECT_FALSE(f.valid());

    Promise<int> q;
    Future<int> g = q.get_future();
    q.SetError(ErrorCode(FutureErrc::kNoState));
    EXPECT_EQ(g.wait_for(std::chrono::milliseconds(0)), future_status::kReady);
    auto e = g.GetResult();
    ASSERT_FALSE(e.HasValue());
    EXPECT_EQ(e.Error().Value(), static_cast<int>(FutureErrc::kNoState));
}

TEST(Future, BrokenPromiseAndSecondRetrieval) {
    Future<std::string> f;
    {
        Promise<std::string> p;
        f = p.get_future();
        // The state remembers that its future was handed out, so a second request gets an empty
        // future rather than an error.
        EXPECT_FALSE(p.get_future().valid());
    }
    // Leaving the block destroyed the promise without a value, and its destructor stored
    // kBrokenPromise, so this call does not block.
    auto r = f.GetResult();
    ASSERT_FALSE(r.HasValue());
    EXPECT_EQ(r.Error(), ErrorCode(FutureErrc::kBrokenPromise));
    Future<int> none;
    EXPECT_FALSE(none.valid());
    // With no state there is nothing to wait on, and the timeout is reported at once.
    EXPECT_EQ(none.wait_for(std::chrono::milliseconds(1)), future_status::kTimeout);
}

// The future goes first here. The promise still shares ownership of the state, so the late value
// is written to live memory and freed together with the state.
TEST(Future, AbandonedFutureSurvivesLateValue) {
    Promise<std::vector<int>> p;
    {
        Future<std::vector<int>> f = p.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::milliseconds(5)), future_status::kTimeout);
    }
    std::thread t([&] { p.set_value(std::vector<int>(1000, 3)); });
    t.join();
}

TEST(Future, ThenRunsOnCompletingThreadOrAtOnce) {
    Promise<int> p;
    std::thread::id ranOn;
    // No value is set yet, so the lambda is stored and later runs inside set_value. The future it
    // receives is ready by then, and get() returns 21 without waiting.
    auto f2 = p.get_future().then([&](Future<int> f) {
        ranOn = std::this_thread::get_id();
        return f.get() * 2;
    });
    std::thread::id setter;
    std::thread t([&] {
        setter = std::this_thread::get_id();
        p.set_value(21);
    });
    t.join();
    EXPECT_EQ(ranOn, setter);
    EXPECT_EQ(f2.get(), 42);

    Promise<void> q;
    q.set_value();
    bool ran = false;
    // The value is already there, so then() runs the lambda before it returns, with no other
    // thread involved.
    auto f3 = q.get_future().then([&](Future<void> f) {
        f.get();
        ran = true;
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(f3.GetResult().HasValue());
}

// A deferred result is ready at once and made once, by the thread that takes it.
TEST(Future, DeferredResultIsMadeOnceByTheTakingThread) {
    Promise<std::vector<int>> p;
    Future<std::vector<int>> f = p.get_future();
    std::atomic<int> made{0};
    std::thread::id maker;
    std::thread setter([&] {
        p.SetDeferredResult([&] {
            ++made;
            maker = std::this_thread::get_id();
            return ara::core::Result<std::vector<int>>(std::vector<int>{1, 2, 3});
        });
    });
    setter.join();
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), future_status::kReady);
    // Ready means that the maker function is stored, not that it has run; the count stays 0 until
    // GetResult.
    EXPECT_EQ(made.load(), 0);
    p.set_value(std::vector<int>{9});  // too late: the deferred result stands
    auto r = f.GetResult();
    ASSERT_TRUE(r.HasValue());
    EXPECT_EQ(r.Value(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(maker, std::this_thread::get_id());

    // then() on a deferred result takes it on the setting thread.
    Promise<int> q;
    int seen = 0;
    // The assignment is also the return value, so the 5 reaches both seen and next.
    auto next = q.get_future().then([&](Future<int> g) { return seen = g.GetResult().Value(); });
    q.SetDeferredResult([] { return ara::core::Result<int>(5); });
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(next.GetResult().Value(), 5);
}

// The exception type is picked by the error's domain, so any FutureErrc code surfaces as
// FutureException.
TEST(Future, GetThrowsTheError) {
    Promise<int> p;
    auto f = p.get_future();
    p.SetError(ErrorCode(FutureErrc::kPromiseAlreadySatisfied));
    EXPECT_THROW(f.get(), ara::core::FutureException);
}

TEST(String, ByteSafeOrdering) {
    // The explicit length keeps the embedded NUL; without it the string would end after the first
    // letter.
    ara::core::String a("a\0b", 3);
    ara::core::String b("a\xff", 2);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_LT(a, b);  // 0x00 < 0xff bytewise, unsigned
    // A string that is a prefix of a longer one sorts before it.
    EXPECT_LT(ara::core::String("ab"), ara::core::String("abc"));
}
