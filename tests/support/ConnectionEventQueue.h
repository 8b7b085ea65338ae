#pragma once
// A connection sink for tests: every event of the connection server is queued on the server's
// thread and run on the test thread against the module under test (the module's own method of
// the same name), so the module sees its sockets as it would through its proxy.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "support/UnownedPeer.h"

namespace vtest {

template <class Module>
class ConnectionEventQueue : public Unowned<CLbIgnoringILbConnectionSink> {
public:
    using Event = std::function<void(Module&)>;

    int32_t OnListening(uint32_t id) override {
        return Push([id](Module& m) { m.OnListening(id); });
    }
    int32_t OnConnection(uint32_t id) override {
        return Push([id](Module& m) { m.OnConnection(id); });
    }
    int32_t OnAccept(uint32_t id, uint32_t listening, CLbIpAddress peer, uintptr_t socket) override {
        return Push([=](Module& m) { m.OnAccept(id, listening, peer, socket); });
    }
    int32_t OnDataArrived(uint32_t id, uint8_t* data, uint32_t length) override {
        return Push([=](Module& m) { m.OnDataArrived(id, data, length); });
    }
    int32_t OnPacketArrivedFrom(uint32_t id, CLbIpAddress from, uint8_t* data, uint32_t length) override {
        return Push([=](Module& m) { m.OnPacketArrivedFrom(id, from, data, length); });
    }
    int32_t OnDataSendReady(uint32_t id) override {
        return Push([id](Module& m) { m.OnDataSendReady(id); });
    }
    int32_t OnClose(uint32_t id) override {
        return Push([id](Module& m) { m.OnClose(id); });
    }
    int32_t OnAdoptSocket(uint32_t id, uintptr_t socket) override {
        return Push([=](Module& m) { m.OnAdoptSocket(id, socket); });
    }

    // Runs at most one event, waiting up to `ms` for it.
    bool RunOne(Module& module, int ms) {
        Event e;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_events.empty(); })) return false;
            e = std::move(m_events.front());
            m_events.pop_front();
        }
        e(module);
        return true;
    }

private:
    int32_t Push(Event e) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(e));
        }
        m_cv.notify_one();
        return 0;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Event> m_events;
};

}  // namespace vtest
