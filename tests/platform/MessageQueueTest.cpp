#include <gtest/gtest.h>
#include <poll.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

using vplat::MSG;
using vplat::WM_USER;

// Each test runs its queue on a fresh thread so no message leaks between tests.
template <typename F>
void OnQueueThread(F body) {
    std::thread([&] {
        vplat::EnsureMessageQueue();
        body();
        vplat::RemoveMessageQueue();
    }).join();
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(MessageQueue, FifoPerSenderWithSeveralSenders) {
    OnQueueThread([] {
        constexpr int kSenders = 4, kEach = 500;
        const uint32_t me = vplat::GetCurrentThreadId();
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([=] {
                for (int i = 0; i < kEach; ++i)
                    EXPECT_TRUE(vplat::PostThreadMessage(me, WM_USER + 1, static_cast<uintptr_t>(i), s));
            });
        int next[kSenders] = {};
        MSG m;
        for (int n = 0; n < kSenders * kEach; ++n) {
            ASSERT_EQ(vplat::GetMessage(&m), 1);
            ASSERT_EQ(m.message, WM_USER + 1u);
            ASSERT_GE(m.lParam, 0);
            ASSERT_LT(m.lParam, kSenders);
            EXPECT_EQ(m.wParam, static_cast<uintptr_t>(next[m.lParam]));
            next[m.lParam] = static_cast<int>(m.wParam) + 1;
            EXPECT_EQ(m.hwnd, 0u);
        }
        for (auto& t : senders) t.join();
        for (int v : next) EXPECT_EQ(v, kEach);
        EXPECT_FALSE(vplat::PeekMessage(&m, 0, 0, true));
    });
}

TEST(MessageQueue, FilteredTakeLeavesOthersInOrder) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        for (uint32_t msg : {WM_USER + 1, WM_USER + 5, WM_USER + 2, WM_USER + 5, WM_USER + 3})
            ASSERT_TRUE(vplat::PostThreadMessage(me, msg, msg, 0));

        MSG m;
        EXPECT_FALSE(vplat::PeekMessage(&m, WM_USER + 6, WM_USER + 9, true));
        ASSERT_TRUE(vplat::PeekMessage(&m, WM_USER + 5, WM_USER + 5, false));  // look only
        EXPECT_EQ(m.message, WM_USER + 5);
        ASSERT_TRUE(vplat::PeekMessage(&m, WM_USER + 5, WM_USER + 5, true));
        ASSERT_EQ(vplat::GetMessage(&m, WM_USER + 4, WM_USER + 6), 1);
        EXPECT_EQ(m.message, WM_USER + 5);
        ASSERT_TRUE(vplat::PeekMessage(&m, WM_USER + 2, WM_USER + 3, true));
        EXPECT_EQ(m.message, WM_USER + 2);

        std::vector<uint32_t> rest;
        while (vplat::PeekMessage(&m, 0, 0, true)) rest.push_back(m.message);
        EXPECT_EQ(rest, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 3}));
    });
}

TEST(MessageQueue, FilteredGetWaitsPastOtherMessages) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER + 1, 1, 0));
        std::thread late([=] {
            vplat::Sleep(5);
            vplat::PostThreadMessage(me, WM_USER + 2, 2, 0);
        });
        MSG m;
        ASSERT_EQ(vplat::GetMessage(&m, WM_USER + 2, WM_USER + 2), 1);
        EXPECT_EQ(m.wParam, 2u);
        late.join();
        ASSERT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
        EXPECT_EQ(m.wParam, 1u);
    });
}

TEST(MessageQueue, QuitEndsGetMessageWithItsCode) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER, 0, 0));
        vplat::PostQuitMessage(3);
        MSG m;
        EXPECT_EQ(vplat::GetMessage(&m), 1);
        EXPECT_EQ(vplat::GetMessage(&m), 0);
        EXPECT_EQ(m.message, vplat::WM_QUIT);
        EXPECT_EQ(m.wParam, 3u);
        // A quit posted by another thread ends the loop the same way.
        std::thread([=] { vplat::PostThreadMessage(me, vplat::WM_QUIT, 0, 0); }).join();
        EXPECT_EQ(vplat::GetMessage(&m), 0);
        EXPECT_EQ(vplat::GetMessage(nullptr), -1);
    });
}

TEST(MessageQueue, PostingNeedsAQueue) {
    vplat::Event* go = vplat::CreateEvent(true, false);
    vplat::Event* made = vplat::CreateEvent(true, false);
    std::atomic<uint32_t> id{0};
    std::atomic<int> got{0};
    std::thread t([&] {
        id = vplat::GetCurrentThreadId();
        vplat::WaitForEvent(go, vplat::kInfinite);
        vplat::EnsureMessageQueue();
        vplat::SetEvent(made);
        MSG m;
        if (vplat::GetMessage(&m) == 1) got = static_cast<int>(m.wParam);
    });
    while (id == 0) vplat::Sleep(1);
    EXPECT_FALSE(vplat::HasMessageQueue(id));
    EXPECT_FALSE(vplat::PostThreadMessage(id, WM_USER, 1, 0));
    vplat::SetEvent(go);
    vplat::WaitForEvent(made, vplat::kInfinite);
    EXPECT_TRUE(vplat::HasMessageQueue(id));
    EXPECT_TRUE(vplat::PostThreadMessage(id, WM_USER, 2, 0));
    t.join();
    EXPECT_EQ(got.load(), 2);
    EXPECT_FALSE(vplat::PostThreadMessage(0, WM_USER, 0, 0));
    vplat::CloseEvent(go);
    vplat::CloseEvent(made);
}

TEST(MessageQueue, RemovedQueueDropsAndRefuses) {
    std::thread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        vplat::EnsureMessageQueue();
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER, 0, 0));
        vplat::RemoveMessageQueue();
        EXPECT_FALSE(vplat::HasMessageQueue(me));
        EXPECT_FALSE(vplat::PostThreadMessage(me, WM_USER, 0, 0));
        EXPECT_EQ(vplat::GetMessageQueueWakeFd(), -1);
        // Peeking makes a new, empty queue.
        MSG m;
        EXPECT_FALSE(vplat::PeekMessage(&m, 0, 0, true));
        EXPECT_TRUE(vplat::HasMessageQueue(me));
        vplat::RemoveMessageQueue();
    }).join();
}

TEST(MessageQueue, WaitForMessage) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        EXPECT_FALSE(vplat::WaitForMessage(0));
        EXPECT_FALSE(vplat::WaitForMessage(5));
        std::thread late([=] {
            vplat::Sleep(5);
            vplat::PostThreadMessage(me, WM_USER, 0, 0);
        });
        EXPECT_TRUE(vplat::WaitForMessage(vplat::kInfinite));
        late.join();
        EXPECT_TRUE(vplat::WaitForMessage(0));  // waiting does not take the message
        MSG m;
        EXPECT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
    });
}

// A wait for one kind of message: others, queued before or arriving meanwhile, neither end it
// nor are taken (a thread waiting for its work past its window messages must not spin on them).
TEST(MessageQueue, AFilteredWaitEndsOnlyForItsKind) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER, 1, 0));
        EXPECT_TRUE(vplat::WaitForMessage(0));
        EXPECT_FALSE(vplat::WaitForMessage(5, WM_USER + 1, WM_USER + 1));
        std::thread late([=] {
            vplat::PostThreadMessage(me, WM_USER + 2, 2, 0);
            vplat::Sleep(5);
            vplat::PostThreadMessage(me, WM_USER + 1, 3, 0);
        });
        EXPECT_TRUE(vplat::WaitForMessage(vplat::kInfinite, WM_USER + 1, WM_USER + 1));
        late.join();
        MSG m;
        for (uintptr_t expected : {1u, 2u, 3u}) {
            ASSERT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
            EXPECT_EQ(m.wParam, expected);
        }
    });
}

// Two threads bounce one message back and forth, each asleep in a wait whenever the other posts
// or just before: a post that lands between the owner's look at its queue and its sleep must
// still wake it. A lost wake-up leaves a side asleep to its bound and fails the round.
TEST(MessageQueue, PingPongLosesNoWakeUp) {
    constexpr int kRounds = 3000;
    constexpr uint32_t kBoundMs = 10000;
    std::atomic<uint32_t> pongThread{0};
    std::atomic<bool> ready{false};
    std::thread pong([&] {
        vplat::EnsureMessageQueue();
        pongThread = vplat::GetCurrentThreadId();
        ready = true;
        MSG m;
        // Untimed waits on this side, timed ones on the other.
        while (vplat::GetMessage(&m) == 1) vplat::PostThreadMessage(static_cast<uint32_t>(m.wParam), WM_USER + 2, 0, 0);
        vplat::RemoveMessageQueue();
    });
    while (!ready) std::this_thread::yield();
    OnQueueThread([&] {
        const uint32_t me = vplat::GetCurrentThreadId();
        MSG m;
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(vplat::PostThreadMessage(pongThread, WM_USER + 1, me, 0));
            ASSERT_TRUE(vplat::WaitForMessage(kBoundMs)) << "round " << i;
            ASSERT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
            EXPECT_EQ(m.message, WM_USER + 2u);
        }
    });
    vplat::PostThreadMessage(pongThread, vplat::WM_QUIT, 0, 0);
    pong.join();
}

// Whether a thread of this process is asleep ('S' in its /proc stat).
bool ThreadSleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// A post that may wait for its owner's own wake-up lets an owner sleep on to a deadline within
// that time, and wakes any other sleeper at once. The post is made only once the owner sleeps
// in its wait, so an early return can only come from a wake-up.
TEST(MessageQueue, PostThatMayWaitWakesOnlyOwnersNotDueSoon) {
    struct Case {
        const char* what;
        uint32_t ownerWaitMs;
        uint32_t postMayWaitMs;
        bool woken;
    };
    const Case cases[] = {
        {"deadline within the allowance: sleeps on", 150, 1000, false},
        {"deadline past the allowance: woken", 60000, 100, true},
        {"no deadline: woken", vplat::kInfinite, 1000, true},
        {"an ordinary post: woken", 60000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnQueueThread([&] {
            const uint32_t me = vplat::GetCurrentThreadId();
            const pid_t tid = gettid();
            std::thread poster([&] {
                while (!ThreadSleeps(tid)) vplat::Sleep(1);
                vplat::PostsMayWait mayWait(c.postMayWaitMs);
                vplat::PostThreadMessage(me, WM_USER, 0, 0);
            });
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(vplat::WaitForMessage(c.ownerWaitMs));
            const auto waited = std::chrono::steady_clock::now() - start;
            poster.join();
            if (c.woken) EXPECT_LT(waited, std::chrono::seconds(30));
            else EXPECT_GE(waited, std::chrono::milliseconds(c.ownerWaitMs));
            MSG m;
            EXPECT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
        });
    }
}

TEST(MessageQueue, WakeFdIsReadableExactlyWhileMessagesWait) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        const int fd = vplat::GetMessageQueueWakeFd();
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(Readable(fd));

        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER + 1, 0, 0));
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER + 2, 0, 0));
        EXPECT_TRUE(Readable(fd));
        MSG m;
        EXPECT_TRUE(vplat::PeekMessage(&m, 0, 0, false));
        EXPECT_TRUE(Readable(fd));
        EXPECT_TRUE(vplat::PeekMessage(&m, WM_USER + 2, WM_USER + 2, true));
        EXPECT_TRUE(Readable(fd));  // one still waits
        EXPECT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
        EXPECT_FALSE(Readable(fd));

        // A thread asleep in poll wakes up on a post from elsewhere.
        std::thread late([=] {
            vplat::Sleep(5);
            vplat::PostThreadMessage(me, WM_USER, 0, 0);
        });
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);
        late.join();
        EXPECT_EQ(vplat::GetMessage(&m), 1);
        EXPECT_FALSE(Readable(fd));
    });
}

// The descriptor is kept up only from the first time it is asked for: messages that came
// before must still show on it, and taking them must clear it.
TEST(MessageQueue, WakeFdAskedForLateShowsWaitingMessages) {
    OnQueueThread([] {
        const uint32_t me = vplat::GetCurrentThreadId();
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER, 0, 0));
        ASSERT_TRUE(vplat::PostThreadMessage(me, WM_USER + 1, 0, 0));
        MSG m;
        EXPECT_TRUE(vplat::PeekMessage(&m, WM_USER, WM_USER, true));
        const int fd = vplat::GetMessageQueueWakeFd();
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Readable(fd));
        EXPECT_EQ(vplat::GetMessageQueueWakeFd(), fd);
        EXPECT_TRUE(vplat::PeekMessage(&m, 0, 0, true));
        EXPECT_FALSE(Readable(fd));
    });
}

TEST(RegisteredMessage, SameNameSameIdInRange) {
    const uint32_t a = vplat::RegisterWindowMessage("LbCWMWorkDispatcher");
    const uint32_t b = vplat::RegisterWindowMessage("CLbConnectionServer Class");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_GE(b, 0xC000u);
    EXPECT_LE(b, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(vplat::RegisterWindowMessage("LbCWMWorkDispatcher"), a);
    EXPECT_EQ(vplat::RegisterWindowMessage("lbcwmworkdispatcher"), a);
    uint32_t fromThread = 0;
    std::thread([&] { fromThread = vplat::RegisterWindowMessage("LBCWMWORKDISPATCHER"); }).join();
    EXPECT_EQ(fromThread, a);
    EXPECT_EQ(vplat::RegisterWindowMessage(""), 0u);
    EXPECT_EQ(vplat::RegisterWindowMessage(nullptr), 0u);
}

}  // namespace
