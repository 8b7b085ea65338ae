#pragma once
// Closes the connection server's sockets away from the server thread, because a close that
// lets queued bytes drain may wait.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbQueueThread.h"
#include "platform/Socket.h"

class CLbConnectionSocketCloseThread : public CLbLock, public CLbQueueThread {
public:
    struct STCloseItem {
        uintptr_t socket;
        int32_t closeValue;
    };

    CLbConnectionSocketCloseThread();
    ~CLbConnectionSocketCloseThread() override;

    // Nothing for the invalid socket. A non-zero close value asks for a graceful close
    // (send shutdown, the queued bytes still go out after the close); 0 closes at once.
    void QueueSocket(uintptr_t socket, int32_t closeValue);
    // Closes what is queued; every message the thread takes runs it. Never consumes the message.
    bool PreTranslateMessage(vplat::MSG* message) override;
    // Closes everything queued at once, ignoring the close values.
    void CloseAll();

private:
    CLbList<STCloseItem> m_listSockets;
};
