#include "platform/MessageQueue.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/Thread.h"

namespace vplat {

namespace {

// Where a queue's owner sleeps. Not on a condition variable: glibc's takes its mutex back
// marked contended after every wait, so each wake-up paid a futex call on unlock that woke
// nobody. The owner sleeps on a futex word that changes with every post that wakes it.
class CSleeper {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // With `lock` held, and it is held again on return: sleeps until Wake follows a Mark made
    // after this call took the lock, or until the deadline (false then).
    bool Sleep(std::unique_lock<std::mutex>& lock, const TimePoint* deadline) {
        const uint32_t word = m_word.load(std::memory_order_relaxed);
        timespec at{};
        if (deadline != nullptr) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
            at.tv_sec = static_cast<time_t>(ns / 1000000000);
            at.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        lock.unlock();
        // An absolute wait on the monotonic clock, which is the steady clock's. A post made
        // after the lock was let go has changed the word, and the wait returns at once.
        const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_word), FUTEX_WAIT_BITSET_PRIVATE, word,
                                deadline != nullptr ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
        const bool timedOut = rc != 0 && errno == ETIMEDOUT;
        lock.lock();
        return !timedOut;
    }

    // With the lock held: a sleeper, now or about to be, is to wake.
    void Mark() { m_word.fetch_add(1, std::memory_order_relaxed); }

    // After the lock is let go, following a Mark.
    void Wake() {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    }

private:
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    std::atomic<uint32_t> m_word{0};
};

bool Matches(uint32_t message, uint32_t filterMin, uint32_t filterMax) {
    if (filterMin == 0 && filterMax == 0) return true;
    return message >= filterMin && message <= filterMax;
}

class Queue {
public:
    Queue() : m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Queue() {
        if (m_wakeFd >= 0) close(m_wakeFd);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Most queue threads never poll the descriptor: it is kept up only once one asks for it,
    // which saves two system calls on every post that finds the queue empty.
    int WakeFd() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_fdWatched) {
            m_fdWatched = true;
            if (!m_messages.empty()) Signal();
        }
        return m_wakeFd;
    }

    // `mayWaitMs` > 0: the owner need not be woken when it is already asleep until a time no
    // later than that from now; it finds the message when it wakes for its own deadline.
    bool Post(const MSG& msg, uint32_t mayWaitMs) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed) return false;  // removed while the poster held it
            m_messages.push_back(msg);
            if (m_messages.size() == 1) Signal();
            if (m_nWaiters > 0) {
                wake = mayWaitMs == 0 || m_sleepingUntil == kNotSleeping ||
                       m_sleepingUntil > std::chrono::steady_clock::now() + std::chrono::milliseconds(mayWaitMs);
            }
            if (wake) m_sleeper.Mark();
        }
        if (wake) m_sleeper.Wake();
        return true;
    }

    // Finds the first matching message; takes it out when `remove` is set. With a wait,
    // blocks until one comes or the deadline passes (null deadline = forever).
    bool Take(MSG* out, uint32_t filterMin, uint32_t filterMax, bool remove, bool wait,
              const std::chrono::steady_clock::time_point* deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            for (auto it = m_messages.begin(); it != m_messages.end(); ++it) {
                if (!Matches(it->message, filterMin, filterMax)) continue;
                if (out) *out = *it;
                if (remove) {
                    m_messages.erase(it);
                    if (m_messages.empty()) Drain();
                }
                return true;
            }
            if (!wait) return false;
            ++m_nWaiters;
            if (deadline) m_sleepingUntil = *deadline;
            const bool timedOut = !m_sleeper.Sleep(lock, deadline);
            --m_nWaiters;
            if (deadline) {
                m_sleepingUntil = kNotSleeping;
                if (timedOut && std::chrono::steady_clock::now() >= *deadline) {
                    wait = false;  // one last look before giving up
                }
            }
        }
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }

    // Refuses later posts and hands back what was still pending.
    std::deque<MSG> Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        std::deque<MSG> pending;
        pending.swap(m_messages);
        Drain();
        return pending;
    }

private:
    // Once watched, the wake fd is readable exactly while messages wait.
    void Signal() {
        if (m_wakeFd < 0 || !m_fdWatched) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
    }
    void Drain() {
        if (m_wakeFd < 0 || !m_fdWatched) return;
        uint64_t value;
        [[maybe_unused]] ssize_t n = read(m_wakeFd, &value, sizeof value);
    }

    static constexpr std::chrono::steady_clock::time_point kNotSleeping = std::chrono::steady_clock::time_point::max();

    std::mutex m_mutex;
    CSleeper m_sleeper;
    uint32_t m_nWaiters = 0;  // owners in Sleep
    // When the owner, blocked in a wait with a deadline, wakes by itself.
    std::chrono::steady_clock::time_point m_sleepingUntil = kNotSleeping;
    std::deque<MSG> m_messages;
    bool m_closed = false;
    bool m_fdWatched = false;
    const int m_wakeFd;
};

std::atomic<DroppedMessageHandler> g_droppedHandler{nullptr};

// Thread id -> queue. Never destroyed: detached threads may still post while the process ends.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
};
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

std::shared_ptr<Queue> Find(uint32_t threadId) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.queues.find(threadId);
    return it == r.queues.end() ? nullptr : it->second;
}

// The calling thread's own queue; removing it again when the thread ends covers threads
// that were not made by CreateThread.
struct OwnQueue {
    std::shared_ptr<Queue> queue;
    ~OwnQueue() { RemoveMessageQueue(); }
};
thread_local OwnQueue t_own;

// How long this thread's posts may wait for their owner's own wake-up (0: they wake it).
thread_local uint32_t t_postsMayWaitMs = 0;

Queue& Own() {
    if (!t_own.queue) EnsureMessageQueue();
    return *t_own.queue;
}

std::string FoldMessageName(const char* name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void EnsureMessageQueue() {
    if (t_own.queue) return;
    auto queue = std::make_shared<Queue>();
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.queues[GetCurrentThreadId()] = queue;
    t_own.queue = std::move(queue);
}

void RemoveMessageQueue() { RemoveMessageQueue(static_cast<PendingMessageHandler>(nullptr)); }

void RemoveMessageQueue(PendingMessageHandler take) {
    std::shared_ptr<Queue> queue = std::move(t_own.queue);
    t_own.queue.reset();
    if (!queue) return;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.queues.find(GetCurrentThreadId());
        if (it != r.queues.end() && it->second == queue) r.queues.erase(it);
    }
    std::deque<MSG> dropped = queue->Close();
    for (const MSG& msg : dropped) {
        if (take != nullptr && take(msg)) continue;
        DroppedMessageHandler handler = g_droppedHandler.load();
        if (handler != nullptr) handler(msg);
    }
}

DroppedMessageHandler SetDroppedMessageHandler(DroppedMessageHandler handler) {
    return g_droppedHandler.exchange(handler);
}

bool HasMessageQueue(uint32_t threadId) { return Find(threadId) != nullptr; }

bool PostThreadMessage(uint32_t threadId, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return PostToThread(threadId, MSG{0, msg, wParam, lParam});
}

bool PostToThread(uint32_t threadId, const MSG& msg) {
    std::shared_ptr<Queue> queue = Find(threadId);
    return queue && queue->Post(msg, t_postsMayWaitMs);
}

void PostQuitMessage(int exitCode) {
    Own().Post(MSG{0, WM_QUIT, static_cast<uintptr_t>(static_cast<intptr_t>(exitCode)), 0}, 0);
}

PostsMayWait::PostsMayWait(uint32_t ms) : m_previous(t_postsMayWaitMs) { t_postsMayWaitMs = ms; }

PostsMayWait::~PostsMayWait() { t_postsMayWaitMs = m_previous; }

int GetMessage(MSG* msg, uint32_t filterMin, uint32_t filterMax) {
    if (!msg) return -1;
    if (filterMax < filterMin && !(filterMin == 0 && filterMax == 0)) return -1;
    Own().Take(msg, filterMin, filterMax, true, true, nullptr);
    return msg->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(MSG* msg, uint32_t filterMin, uint32_t filterMax, bool remove) {
    return Own().Take(msg, filterMin, filterMax, remove, false, nullptr);
}

bool WaitForMessage(uint32_t timeoutMs) { return WaitForMessage(timeoutMs, 0, 0); }

bool WaitForMessage(uint32_t timeoutMs, uint32_t filterMin, uint32_t filterMax) {
    Queue& queue = Own();
    if (timeoutMs == kInfinite) return queue.Take(nullptr, filterMin, filterMax, false, true, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return queue.Take(nullptr, filterMin, filterMax, false, true, &deadline);
}

size_t GetMessageCount() { return t_own.queue ? t_own.queue->Count() : 0; }

int GetMessageQueueWakeFd() { return t_own.queue ? t_own.queue->WakeFd() : -1; }

uint32_t RegisterWindowMessage(const char* name) {
    if (!name || !*name) return 0;
    static std::mutex* lock = new std::mutex;
    static auto* ids = new std::map<std::string, uint32_t>;
    static uint32_t next = 0xC000;
    std::lock_guard<std::mutex> guard(*lock);
    const std::string key = FoldMessageName(name);  // names compare without case
    auto it = ids->find(key);
    if (it != ids->end()) return it->second;
    if (next > 0xFFFF) return 0;
    (*ids)[key] = next;
    return next++;
}

}  // namespace vplat
