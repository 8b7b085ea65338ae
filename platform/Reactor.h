#pragma once
// Socket readiness for the connection-server thread, with the event rules of the
// asynchronous selection the socket service was built on:
// - read while data remains (level-triggered);
// - write once after a socket is selected for it (after a connect or an accept) and once
//   more after each send that could not take everything, as soon as space frees;
// - connect completion once, with the socket's error number;
// - accept while peers wait;
// - close when a stream ends (after its last byte has been read) or is reset.
// Events go straight to a handler inside Wait. Each selection carries a generation, so an
// event still in a batch for a socket that was dropped meanwhile (whose descriptor number
// the system may already have handed to a new socket) is never delivered.
// One thread owns a reactor; nothing here is locked.
#include <cstdint>
#include <unordered_map>

#include "platform/PlatformTypes.h"
#include "platform/Socket.h"

namespace vplat {

// Event bits, as the socket service numbers them.
constexpr uint32_t kFdRead = 0x01;
constexpr uint32_t kFdWrite = 0x02;
constexpr uint32_t kFdAccept = 0x08;
constexpr uint32_t kFdConnect = 0x10;
constexpr uint32_t kFdClose = 0x20;

class ReactorHandler {
public:
    // error is a Winsock error number (0 for none). The handler may select, re-select or
    // drop any socket, this one included.
    virtual void OnSocketEvent(SocketHandle socket, uint32_t event, uint32_t error) = 0;

protected:
    ~ReactorHandler() = default;
};

class Reactor {
public:
    Reactor() = default;
    ~Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // False when the system cannot give an epoll instance.
    bool Open();
    void Close();
    bool IsOpen() const { return m_epoll >= 0; }

    // A descriptor that ends Wait while it is readable (the thread's message-queue wake fd).
    bool SetWakeFd(int fd);

    // Selects the socket for the events of mask and makes it non-blocking; mask 0 ends the
    // selection (the socket stays non-blocking). 0, or -1 with the Winsock error recorded.
    int Select(SocketHandle socket, uint32_t mask);
    // A send left bytes behind: one write event once the socket can take more.
    void NoteSendBlocked(SocketHandle socket);
    bool IsSelected(SocketHandle socket) const;

    // Waits up to timeoutMs (kInfinite: no limit) and delivers the socket events found.
    // 1 when the wake descriptor is readable, 0 otherwise, -1 on a failed wait.
    int Wait(uint32_t timeoutMs, ReactorHandler* handler);

private:
    struct Selection {
        uint32_t generation;
        uint32_t mask;
        uint32_t watched;  // epoll bits currently asked for
        bool stream;
        bool writeArmed;
        bool connectArmed;
    };

    // Brings the epoll interest in line with the selection's state.
    bool Update(int fd, Selection& s);
    // The selection of fd when it is still the one of the given generation.
    Selection* Current(int fd, uint32_t generation);
    void Drop(int fd);
    void Deliver(int fd, uint32_t generation, uint32_t events, ReactorHandler* handler);

    int m_epoll = -1;
    int m_wakeFd = -1;
    uint32_t m_nextGeneration = 1;
    std::unordered_map<int, Selection> m_selections;
};

}  // namespace vplat
