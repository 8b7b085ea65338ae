#pragma once
// A socket handle with one wrapper per system call. Failures are recorded on the
// calling thread's error stack with a text naming the address involved.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "platform/Socket.h"

class CLbSocket {
public:
    using Handle = vplat::SocketHandle;
    static constexpr Handle kInvalid = vplat::kInvalidSocket;

    // Kinds for Create: 0 stream, anything else datagram.
    enum { kStream = 0, kDatagram = 1, kDatagramNoReset = 2 };

    explicit CLbSocket(Handle handle = kInvalid) : m_hSocket(handle) {}

    Handle GetHandle() const { return m_hSocket; }
    bool IsValid() const { return m_hSocket != kInvalid; }

    bool Create(int kind);
    bool Bind(const CLbIpAddress& address);
    bool Connect(const CLbIpAddress& address);
    bool Listen(int backlog);
    bool Accept(CLbSocket* newSocket, CLbIpAddress* peer);
    bool Shutdown(int how);
    bool Close();
    bool SetOption(int level, int name, const void* value, uint32_t length);
    // Lingering with the given time-out in seconds (on), or off.
    bool SetLinger(bool on, int seconds);
    // Graceful close: stop sending, let the queued bytes drain for up to `seconds`, close.
    bool CloseGracefully(int seconds);
    bool Receive(void* buffer, int size, int* count, int flags);
    bool ReceiveFrom(void* buffer, int size, int* count, CLbIpAddress* from, int flags);
    bool Send(const void* data, int size, int* count, int flags);
    bool SendTo(const void* data, int size, const CLbIpAddress& to, int flags);
    bool GetSockName(CLbIpAddress* address);
    // 1 readable, 0 time-out, -1 error; 0xFFFFFFFF waits without limit. Records nothing.
    static int WaitReadable(Handle socket, uint32_t milliseconds);

    bool OpenUDP(const CLbIpAddress& address);
    bool OpenTCPListener(const CLbIpAddress& address);

private:
    // Records the failure on the error stack; always false. `ownAddress` names the
    // socket's local address in the text.
    bool ReportFailure(uint32_t messageId, bool ownAddress, const char* arg1 = nullptr, const char* arg2 = nullptr);

    Handle m_hSocket;
};
