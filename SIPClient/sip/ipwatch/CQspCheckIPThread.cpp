/*
 * Watches the kernel's IPv4 address notifications on a netlink route socket and runs the callback
 * once a burst of changes has settled. Run opens an eventfd and the netlink socket, then polls
 * both. Each batch holding an address add or delete marks a change pending and restarts the quiet
 * period. The callback runs on this thread when no change has come for the quiet time, or when the
 * burst reaches kMaxBurstPeriods quiet periods. RequestStop writes the eventfd to wake poll, and
 * the destructor stops the thread before closing both descriptors.
 */
#include "SIPClient/sip/ipwatch/CQspCheckIPThread.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Idle, the thread waits for an address change or its stop only: a stop always reaches it
// through the wake descriptor, so no periodic look is needed.
constexpr int kIdlePollMs = -1;
constexpr uint32_t kStopWaitMs = 5000;

}  // namespace

CQspCheckIPThread::CQspCheckIPThread(TCallback onChange, uint32_t quietMs)
    : m_onChange(std::move(onChange)), m_nQuietMs(quietMs == 0 ? 1 : quietMs) {}

CQspCheckIPThread::~CQspCheckIPThread() {
    // The descriptors are the thread's: it must be gone before they close.
    if (IsCreated()) Stop(kStopWaitMs);
    CloseDescriptors();
}

void CQspCheckIPThread::CloseDescriptors() {
    if (m_nNetlink >= 0) close(m_nNetlink);
    if (m_nWake >= 0) close(m_nWake);
    m_nNetlink = -1;
    m_nWake = -1;
}

// Open descriptors are reused. Any failure closes both and returns false, with the failing call's
// errno kept for the caller.
bool CQspCheckIPThread::Open() {
    if (m_nNetlink >= 0 && m_nWake >= 0) return true;
    CloseDescriptors();
    m_nWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_nNetlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_nWake < 0 || m_nNetlink < 0) {
        int error = errno;
        CloseDescriptors();
        errno = error;
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Only IPv4 address additions and removals are subscribed to, so IPv6 changes never wake the
    // thread.
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (bind(m_nNetlink, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        int error = errno;
        CloseDescriptors();
        errno = error;
        return false;
    }
    return true;
}

// An idle poll has no timeout and would not see the stop flag alone, so the eventfd is written to
// wake it.
int32_t CQspCheckIPThread::RequestStop() {
    int32_t count = CLbThread::RequestStop();
    if (const int wake = m_nWake; wake >= 0) {
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof(one));
    }
    return count;
}

bool CQspCheckIPThread::DrainChanges() {
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        ssize_t got = recv(m_nNetlink, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0) {
            // An overrun lost messages, and so surely a change.
            if (errno == ENOBUFS) changed = true;
            // EINTR and ENOBUFS read again; any other error, such as an empty non-blocking queue,
            // returns what was seen.
            if (errno == EINTR || errno == ENOBUFS) continue;
            return changed;
        }
        if (got == 0) return changed;
        int length = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, static_cast<uint32_t>(length));
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == RTM_NEWADDR || header->nlmsg_type == RTM_DELADDR) changed = true;
        }
    }
}

int32_t CQspCheckIPThread::Run() {
    vplat::SetThreadName(vplat::GetCurrentThreadId(), "ipwatch");
    // Without both descriptors the thread returns -1 at once.
    if (!Open()) return -1;
    using Clock = std::chrono::steady_clock;
    bool pending = false;
    Clock::time_point burstStart{};
    Clock::time_point lastChange{};
    while (!IsStopRequested()) {
        int timeout = kIdlePollMs;
        if (pending) {
            auto now = Clock::now();
            auto quietEnd = lastChange + std::chrono::milliseconds(m_nQuietMs);
            // Caps a burst, so changes that keep coming cannot put the callback off forever.
            auto burstEnd = burstStart + std::chrono::milliseconds(m_nQuietMs * kMaxBurstPeriods);
            auto due = quietEnd < burstEnd ? quietEnd : burstEnd;
            // With a quiet time of 500 ms and changes at 0 and 300 ms, the callback is due at 800
            // ms, or earlier if the burst cap comes first.
            if (now >= due) {
                pending = false;
                if (m_onChange) m_onChange();
                continue;
            }
            // duration_cast truncates, so one more millisecond keeps poll from waking just short
            // of due and looping again.
            timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
        }
        pollfd fds[2] = {{m_nWake, POLLIN, 0}, {m_nNetlink, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop ends the loop even with a change pending, and that change's callback does not
        // run.
        if ((fds[0].revents & POLLIN) != 0) break;
        // A broken netlink socket ends the thread instead of polling the error again.
        if ((fds[1].revents & (POLLERR | POLLNVAL)) != 0) break;
        if ((fds[1].revents & POLLIN) != 0 && DrainChanges()) {
            auto now = Clock::now();
            if (!pending) burstStart = now;
            pending = true;
            lastChange = now;
        }
    }
    return 0;
}
