/*
 * Drives socket readiness through one epoll instance. Select records a Selection per descriptor,
 * and Update turns its mask and armed flags into epoll interest. Wait collects up to 64 events and
 * passes each to Deliver, which turns raw epoll bits into read, write, accept, connect and close
 * events for the handler. Each epoll entry carries the selection's generation beside the
 * descriptor, and Deliver looks the selection up again by both, so entries dropped or replaced
 * earlier in the same batch are skipped. Open must succeed before Select or Wait do anything.
 */
#include "platform/Reactor.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vplat {

namespace {

// All ones cannot clash with a socket key: a descriptor is a non-negative int, so the low half of
// KeyOf is at most 0x7FFFFFFF.
constexpr uint64_t kWakeKey = ~static_cast<uint64_t>(0);
constexpr int kBatch = 64;

// The generation goes in the high half and the descriptor in the low half; e.g. fd 7 of generation
// 3 gives 0x0000000300000007.
uint64_t KeyOf(int fd, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}

}  // namespace

Reactor::~Reactor() { Close(); }

bool Reactor::Open() {
    if (m_epoll >= 0) return true;
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        SocketSetLastError(WsaErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Only the epoll descriptor is closed here. The wake descriptor is forgotten but left open, and
// the selections are cleared without touching their sockets.
void Reactor::Close() {
    if (m_epoll >= 0) close(m_epoll);
    m_epoll = -1;
    m_wakeFd = -1;
    m_selections.clear();
}

bool Reactor::SetWakeFd(int fd) {
    if (m_epoll < 0 || fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    m_wakeFd = fd;
    return true;
}

// While a connect is pending only EPOLLOUT is asked for, so no read can be reported before the
// connect completes. A watched value of ~0u means the descriptor was never added, so the first
// call uses ADD and later ones MOD. An unchanged set skips the system call.
bool Reactor::Update(int fd, Selection& s) {
    uint32_t watched = 0;
    if (!s.connectArmed) {
        if (s.mask & (kFdRead | kFdAccept)) watched |= EPOLLIN;
        if (s.stream && (s.mask & kFdClose)) watched |= EPOLLRDHUP;
    }
    if (s.writeArmed || s.connectArmed) watched |= EPOLLOUT;
    epoll_event ev{};
    ev.events = watched;
    ev.data.u64 = KeyOf(fd, s.generation);
    const bool added = s.watched != ~0u;
    if (added && s.watched == watched) return true;
    if (epoll_ctl(m_epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
        SocketSetLastError(WsaErrorFromErrno(errno));
        return false;
    }
    s.watched = watched;
    return true;
}

Reactor::Selection* Reactor::Current(int fd, uint32_t generation) {
    auto it = m_selections.find(fd);
    if (it == m_selections.end() || it->second.generation != generation) return nullptr;
    return &it->second;
}

void Reactor::Drop(int fd) {
    auto it = m_selections.find(fd);
    if (it == m_selections.end()) return;
    if (it->second.watched != ~0u) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_selections.erase(it);
}

int Reactor::Select(SocketHandle socket, uint32_t mask) {
    // The descriptor is stored as an int, so larger handles are refused.
    if (socket == kInvalidSocket || socket > static_cast<SocketHandle>(INT_MAX)) {
        SocketSetLastError(kWsaENotSock);
        return -1;
    }
    if (m_epoll < 0) {
        SocketSetLastError(kWsaEInval);
        return -1;
    }
    const int fd = static_cast<int>(socket);
    // Mask 0 drops the selection, and succeeds even for a socket that was never selected.
    if (mask == 0) {
        Drop(fd);
        return 0;
    }
    if (SocketSetNonBlocking(socket, true) != 0) return -1;
    auto it = m_selections.find(fd);
    // The socket type is read once per selection. A re-select keeps its generation, so events
    // already fetched for it are still delivered.
    if (it == m_selections.end()) {
        int type = 0;
        uint32_t length = sizeof type;
        if (SocketGetOption(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return -1;
        Selection fresh{};
        fresh.generation = m_nextGeneration++;
        // 0 is skipped when the counter wraps.
        if (m_nextGeneration == 0) m_nextGeneration = 1;
        fresh.watched = ~0u;  // not yet known to epoll
        fresh.stream = type == SOCK_STREAM;
        it = m_selections.emplace(fd, fresh).first;
    }
    Selection& s = it->second;
    s.mask = mask;
    s.connectArmed = (mask & kFdConnect) != 0;
    // Selecting for write reports the socket writable once, as after a connect or an accept.
    s.writeArmed = (mask & kFdWrite) != 0;
    // A failed epoll change drops the whole selection, including one that was in place before this
    // call.
    if (!Update(fd, s)) {
        Drop(fd);
        return -1;
    }
    return 0;
}

void Reactor::NoteSendBlocked(SocketHandle socket) {
    auto it = m_selections.find(static_cast<int>(socket));
    // This is ignored unless write is selected and no connect is pending, since the connect
    // completion already waits on EPOLLOUT.
    if (it == m_selections.end() || !(it->second.mask & kFdWrite) || it->second.connectArmed) return;
    it->second.writeArmed = true;
    Update(it->first, it->second);
}

bool Reactor::IsSelected(SocketHandle socket) const {
    return m_selections.find(static_cast<int>(socket)) != m_selections.end();
}

void Reactor::Deliver(int fd, uint32_t generation, uint32_t events, ReactorHandler* handler) {
    Selection* s = Current(fd, generation);
    if (s == nullptr) return;  // dropped earlier in this batch
    const SocketHandle h = static_cast<SocketHandle>(fd);

    // For a pending connect, writable, error or hang-up means it finished, and SocketPendingError
    // gives the result. Success lifts connectArmed, so Update restores read interest.
    if (s->connectArmed) {
        if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
        const uint32_t error = SocketPendingError(h);
        const bool report = (s->mask & kFdConnect) != 0;
        if (error != 0) {
            Drop(fd);  // a failed connect reports nothing after its completion
        } else {
            s->connectArmed = false;
            Update(fd, *s);
        }
        if (report) handler->OnSocketEvent(h, kFdConnect, error);
        return;
    }

    // A listening socket reports accept on every wait while EPOLLIN holds. An error or hang-up
    // without EPOLLIN ends the selection with a close event.
    if (s->mask & kFdAccept) {
        if (events & EPOLLIN) {
            handler->OnSocketEvent(h, kFdAccept, 0);
        } else if (events & (EPOLLERR | EPOLLHUP)) {
            const uint32_t error = SocketPendingError(h);
            const bool report = (s->mask & kFdClose) != 0;
            Drop(fd);
            if (report) handler->OnSocketEvent(h, kFdClose, error);
        }
        return;
    }

    // Write is disarmed before it is reported, so a handler that sends and calls NoteSendBlocked
    // re-arms it. The selection is then looked up again, because the handler may have dropped or
    // replaced it.
    if (s->writeArmed && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        s->writeArmed = false;
        Update(fd, *s);
        if (s->mask & kFdWrite) handler->OnSocketEvent(h, kFdWrite, 0);
        s = Current(fd, generation);
        if (s == nullptr) return;
    }
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;

    if (!s->stream) {
        // The receive itself reports a datagram error; without it, clear the error here so
        // it does not come back on every wait.
        if (s->mask & kFdRead) handler->OnSocketEvent(h, kFdRead, 0);
        else SocketPendingError(h);
        return;
    }

    // A failed FIONREAD counts as no bytes waiting.
    int available = 0;
    if (ioctl(fd, FIONREAD, &available) != 0) available = 0;
    if (available > 0 && (s->mask & kFdRead)) {
        // Still bytes to read: the end, if it came, is reported once they are gone.
        handler->OnSocketEvent(h, kFdRead, 0);
        return;
    }
    // A stream is readable with no bytes waiting only once its peer has shut down. When read is
    // not selected, leftover bytes do not hold back the close.
    const bool ended = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) || ((events & EPOLLIN) && available == 0);
    if (!ended) return;
    const uint32_t error = SocketPendingError(h);
    const bool report = (s->mask & kFdClose) != 0;
    Drop(fd);  // a stream ends once
    if (report) handler->OnSocketEvent(h, kFdClose, error);
}

int Reactor::Wait(uint32_t timeoutMs, ReactorHandler* handler) {
    if (m_epoll < 0) return -1;
    epoll_event events[kBatch];
    // Example: 0x80000000 ms exceeds INT_MAX and is clamped to it, while kInfinite maps to epoll's
    // -1.
    const int timeout = timeoutMs == kInfinite ? -1 : (timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs));
    const int n = epoll_wait(m_epoll, events, kBatch, timeout);
    // An interrupted wait counts as a quiet time-out.
    if (n < 0) return errno == EINTR ? 0 : -1;
    bool woken = false;
    for (int i = 0; i < n; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
            woken = true;
            continue;
        }
        // Without a handler, socket events are skipped. No EPOLLET is set, so they are reported
        // again by the next wait.
        if (handler == nullptr) continue;
        Deliver(static_cast<int>(key & 0xFFFFFFFFu), static_cast<uint32_t>(key >> 32), events[i].events, handler);
    }
    return woken ? 1 : 0;
}

}  // namespace vplat
