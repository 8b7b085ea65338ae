#include "Lb/LbNet/CLbDirectSends.h"

#include <mutex>

#include "platform/Socket.h"

void CLbDirectSends::Add(uint32_t id, uintptr_t socket) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_sockets[id] = socket;
}

void CLbDirectSends::Remove(uint32_t id, uintptr_t socket) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    auto it = m_sockets.find(id);
    if (it != m_sockets.end() && it->second == socket) m_sockets.erase(it);
}

bool CLbDirectSends::TrySend(uint32_t id, const CLbIpAddress& destination, const uint8_t* data, uint32_t length) {
    if (m_posted.load() != 0) return false;
    std::shared_lock<std::shared_mutex> guard(m_lock);
    auto it = m_sockets.find(id);
    if (it == m_sockets.end()) return false;
    const int n = vplat::SocketSendTo(it->second, data, static_cast<int>(length), 0, destination.GetSockAddr());
    if (n == static_cast<int>(length)) return true;
    // A peer's port that refused an earlier datagram is no fault of this socket's.
    if (n < 0 && vplat::SocketGetLastError() == vplat::kWsaEConnReset) return true;
    // Anything else (a full buffer, an error) is the server thread's to handle as it always has.
    return false;
}
