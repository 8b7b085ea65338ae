#include "Lb/LbNet/CLbSocket.h"

#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbNet/CLbNetModule.h"

namespace {

// Message ids of the network module's message table.
enum : uint32_t {
    kMsgCreateTcp = 10,
    kMsgCreateUdp = 20,
    kMsgBind = 30,
    kMsgConnect = 40,
    kMsgListen = 50,
    kMsgAccept = 60,
    kMsgShutdown = 70,
    kMsgClose = 80,
    kMsgSetOption = 100,
    kMsgRead = 110,
    kMsgSend = 130,
    kMsgSendTo = 140,
    kMsgSockName = 150,
};

constexpr uint32_t kErrorLevel = 6;

// The format text of a network-module message; the table is read directly so the
// record keeps its text even before the module is attached.
CLbString NetMessage(uint32_t id) {
    for (const STLbErrorTableEntry* e = CLbNetModule::s_ErrorMessageTable; e->first != 0; ++e) {
        if (e->first == id) return CLbString(e->text);
    }
    return CLbString();
}

// Fills the "%s" places in order; the arguments are inserted as they are, never
// read as formats (they carry host names from outside).
CLbString FillPlaceholders(const char* format, const char* arg1, const char* arg2) {
    CLbString out;
    const char* args[2] = {arg1, arg2};
    int next = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            const char* a = next < 2 ? args[next] : nullptr;
            ++next;
            if (a) out += a;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

CLbLock& AcceptLock() {
    static CLbLock lock;
    return lock;
}

}  // namespace

bool CLbSocket::ReportFailure(uint32_t messageId, bool ownAddress, const char* arg1, const char* arg2) {
    uint32_t error = vplat::SocketGetLastError();
    CLbString own;
    if (ownAddress) {
        CLbIpAddress local;
        GetSockName(&local);
        // The name query must not replace the error being reported.
        vplat::SocketSetLastError(error);
        error = vplat::SocketGetLastError();
        own = local.GetAddressString(true);
        arg1 = own;
    }
    CLbString text = FillPlaceholders(NetMessage(messageId), arg1, arg2);
    LbErrorStackPush(true, LbSocketErrorCode(error), text, kErrorLevel, CLbNetModule::GetInstance(), nullptr, 0);
    return false;
}

bool CLbSocket::Create(int kind) {
    Close();
    m_hSocket = vplat::SocketCreate(kind == kStream ? vplat::SocketKind::Stream : vplat::SocketKind::Datagram);
    if (m_hSocket == kInvalid) return ReportFailure(kind == kStream ? kMsgCreateTcp : kMsgCreateUdp, false);
    // Kind 2 asks that a refused datagram not surface as a reset on later receives;
    // an unconnected datagram socket here never reports it, so nothing is to be done.
    return true;
}

bool CLbSocket::Bind(const CLbIpAddress& address) {
    if (vplat::SocketBind(m_hSocket, address.GetSockAddr()) == 0) return true;
    return ReportFailure(kMsgBind, false, address.GetAddressString(true));
}

bool CLbSocket::Connect(const CLbIpAddress& address) {
    if (vplat::SocketConnect(m_hSocket, address.GetSockAddr()) == 0) return true;
    return ReportFailure(kMsgConnect, false, address.GetHostString(true), address.GetAddressString(true));
}

bool CLbSocket::Listen(int backlog) {
    if (vplat::SocketListen(m_hSocket, backlog) == 0) return true;
    return ReportFailure(kMsgListen, true);
}

bool CLbSocket::Accept(CLbSocket* newSocket, CLbIpAddress* peer) {
    vplat::SockAddrIn from{};
    Handle h;
    {
        CLbSafeLock guard(AcceptLock());
        h = vplat::SocketAccept(m_hSocket, &from);
    }
    if (h == kInvalid) return ReportFailure(kMsgAccept, true);
    if (newSocket) *newSocket = CLbSocket(h);
    if (peer) {
        peer->Clear();
        peer->GetSockAddr() = from;
    }
    return true;
}

bool CLbSocket::Shutdown(int how) {
    if (vplat::SocketShutdown(m_hSocket, how) == 0) return true;
    return ReportFailure(kMsgShutdown, true);
}

bool CLbSocket::Close() {
    if (m_hSocket == kInvalid) return true;
    if (vplat::SocketClose(m_hSocket) != 0) return ReportFailure(kMsgClose, false);
    m_hSocket = kInvalid;
    return true;
}

bool CLbSocket::SetOption(int level, int name, const void* value, uint32_t length) {
    if (vplat::SocketSetOption(m_hSocket, level, name, value, length) == 0) return true;
    return ReportFailure(kMsgSetOption, false);
}

bool CLbSocket::SetLinger(bool on, int seconds) {
    // The time-out is kept when lingering is on: a zero time-out would reset the
    // connection and throw away bytes still queued for the peer.
    if (vplat::SocketSetLinger(m_hSocket, on, on ? seconds : 0) == 0) return true;
    return ReportFailure(kMsgSetOption, false);
}

bool CLbSocket::CloseGracefully(int seconds) {
    if (m_hSocket == kInvalid) return true;
    SetLinger(true, seconds < 0 ? 0 : seconds);
    // A peer that already left makes the shutdown fail; the close still has to happen.
    Shutdown(1);
    return Close();
}

bool CLbSocket::Receive(void* buffer, int size, int* count, int flags) {
    if (count) *count = 0;
    if (!buffer) return false;
    int n = vplat::SocketRecv(m_hSocket, buffer, size, flags);
    if (n < 0) return ReportFailure(kMsgRead, true);
    if (count) *count = n;
    return true;
}

bool CLbSocket::ReceiveFrom(void* buffer, int size, int* count, CLbIpAddress* from, int flags) {
    if (count) *count = 0;
    vplat::SockAddrIn sender{};
    int n = vplat::SocketRecvFrom(m_hSocket, buffer, size, flags, &sender);
    if (n < 0) {
        // On a datagram socket this only says an earlier datagram met a closed port.
        if (vplat::SocketGetLastError() == vplat::kWsaEConnReset) return true;
        return ReportFailure(kMsgRead, true);
    }
    if (from) {
        from->Clear();
        from->GetSockAddr() = sender;
    }
    if (count) *count = n;
    return true;
}

bool CLbSocket::Send(const void* data, int size, int* count, int flags) {
    if (count) *count = 0;
    int n = vplat::SocketSend(m_hSocket, data, size, flags);
    if (n < 0) {
        if (vplat::SocketGetLastError() == vplat::kWsaEWouldBlock) return true;
        return ReportFailure(kMsgSend, false);
    }
    if (count) *count = n;
    return true;
}

bool CLbSocket::SendTo(const void* data, int size, const CLbIpAddress& to, int flags) {
    int n = vplat::SocketSendTo(m_hSocket, data, size, flags, to.GetSockAddr());
    if (n < 0) {
        if (vplat::SocketGetLastError() == vplat::kWsaEConnReset) return true;
        return ReportFailure(kMsgSendTo, false, to.GetAddressString(true));
    }
    if (n != size) {
        vplat::SocketSetLastError(vplat::kWsaEMsgSize);
        return ReportFailure(kMsgSendTo, false, to.GetAddressString(true));
    }
    return true;
}

bool CLbSocket::GetSockName(CLbIpAddress* address) {
    vplat::SockAddrIn local{};
    if (vplat::SocketGetSockName(m_hSocket, &local) != 0) return ReportFailure(kMsgSockName, false);
    if (address) {
        address->Clear();
        address->GetSockAddr() = local;
    }
    return true;
}

int CLbSocket::WaitReadable(Handle socket, uint32_t milliseconds) {
    return vplat::SocketWaitReadable(socket, milliseconds);
}

bool CLbSocket::OpenUDP(const CLbIpAddress& address) {
    if (Create(kDatagram) && Bind(address)) return true;
    Handle h = m_hSocket;
    if (h != kInvalid) {
        // Closing must not replace the record of the step that failed.
        vplat::SocketClose(h);
        m_hSocket = kInvalid;
    }
    return false;
}

bool CLbSocket::OpenTCPListener(const CLbIpAddress& address) {
    return Create(kStream) && Bind(address) && Listen(0x7FFFFFFF);
}
