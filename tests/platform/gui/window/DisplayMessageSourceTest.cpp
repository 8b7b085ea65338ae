// The UI thread's loop with a display attached: the display's input is read in rounds with the
// posted messages, so a queue that never runs dry (posts arriving as fast as they are served)
// cannot hold a click back, and input read in one round is dispatched before the next is read.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "platform/gui/window/Display.h"

namespace {

using namespace vplat;

constexpr uint32_t kBusy = WM_APP + 1;   // work that posts more work when it runs
constexpr uint32_t kInput = WM_APP + 2;  // what the display delivers for one of its events

// A display whose events are counted on an eventfd; each read delivers one event as a posted
// message (as a click is), and notes whether the one it delivered before has been dispatched.
class CountingDisplay : public IDisplay {
public:
    CountingDisplay() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~CountingDisplay() override { close(m_fd); }

    void WindowChanged(HWND, WindowChange) override {}
    void SetShape(HWND, const std::vector<uint8_t>&, int32_t, int32_t) override {}
    void Present(HWND, const Bitmap&) override {}
    RECT ScreenRect() override { return RECT{0, 0, 640, 480}; }
    bool IsKeyDownAsync(uint32_t) override { return false; }
    int EventFd() override { return m_fd; }
    void ProcessEvents() override {
        uint64_t count = 0;
        if (read(m_fd, &count, sizeof count) != sizeof count || m_waiting == 0) return;
        // One event a read, as the X display stops after a click while messages wait.
        readsWhileInputQueued += delivered > dispatched;
        --m_waiting;
        ++delivered;
        if (m_waiting > 0) Signal(0);  // the rest stay readable
        PostThreadMessage(GetCurrentThreadId(), kInput, 0, 0);
    }
    void Signal(uint64_t events) {
        m_waiting += events;
        const uint64_t one = 1;
        ASSERT_EQ(write(m_fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }

    int delivered = 0;
    int dispatched = 0;             // kept by the test's loop
    int readsWhileInputQueued = 0;  // reads made before the last delivered input had run

private:
    int m_fd;
    uint64_t m_waiting = 0;
};

class DisplayMessageSource : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureMessageQueue();
        ASSERT_TRUE(AttachDisplay(&m_display));
    }
    void TearDown() override {
        DetachDisplay();
        RemoveMessageQueue();
    }
    // Runs the loop for `messages` messages: busy work posts itself again as it runs.
    void Run(int messages) {
        for (int i = 0; i < messages; ++i) {
            MSG msg;
            ASSERT_EQ(1, GetNextMessage(&msg));
            if (msg.message == kBusy) {
                PostThreadMessage(GetCurrentThreadId(), kBusy, 0, 0);
            } else if (msg.message == kInput) {
                ++m_display.dispatched;
            }
        }
    }
    CountingDisplay m_display;
};

TEST_F(DisplayMessageSource, ClicksGetThroughAQueueThatNeverRunsDry) {
    for (int i = 0; i < 20; ++i) PostThreadMessage(GetCurrentThreadId(), kBusy, 0, 0);
    Run(50);
    ASSERT_EQ(0, m_display.delivered);
    m_display.Signal(3);
    // Twenty messages always wait: each event waits a round of them at most.
    Run(100);
    EXPECT_EQ(3, m_display.delivered);
    EXPECT_EQ(3, m_display.dispatched);
    EXPECT_EQ(0, m_display.readsWhileInputQueued) << "an event was read before the one ahead of it had run";
}

}  // namespace
