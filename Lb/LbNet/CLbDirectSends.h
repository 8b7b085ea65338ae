#pragma once
// Bound datagram sockets by connection id, for sends made straight from the caller's thread:
// sendto on a UDP socket needs no server thread, and a media stream sends fifty packets a
// second. The connection server enters and takes out a socket on its own thread, the entry
// before its socket is closed, under the lock a sender holds while it sends.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "Lb/LbNet/CLbIpAddress.h"

class CLbDirectSends {
public:
    void Add(uint32_t id, uintptr_t socket);
    // Only while the id still names this socket.
    void Remove(uint32_t id, uintptr_t socket);
    // True when the datagram left (or was refused the way the posted send forgives); false
    // when the send must go the posted way: the id is not here, a posted send still waits, or
    // the socket did not take it all.
    bool TrySend(uint32_t id, const CLbIpAddress& destination, const uint8_t* data, uint32_t length);
    // Sends posted and not yet done: while any waits, later sends queue behind it, so that
    // packets leave in the order they were given.
    void Posted() { ++m_posted; }
    void Done() { --m_posted; }

private:
    std::shared_mutex m_lock;
    std::unordered_map<uint32_t, uintptr_t> m_sockets;
    std::atomic<int32_t> m_posted{0};
};
