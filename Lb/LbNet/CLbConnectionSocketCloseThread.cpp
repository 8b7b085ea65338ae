#include "Lb/LbNet/CLbConnectionSocketCloseThread.h"

#include "Lb/LbNet/CLbSocket.h"
#include "Lb/LbUtils/LbErrorSink.h"

#define LB_CLOSE_THREAD_UNIT LB_UNIT_PATH_NET("CLbConnectionServer.cpp")

CLbConnectionSocketCloseThread::CLbConnectionSocketCloseThread() : m_listSockets(11) {}

CLbConnectionSocketCloseThread::~CLbConnectionSocketCloseThread() {
    // The thread must be gone before the list it drains.
    Stop(vplat::kInfinite);
    CloseAll();
}

void CLbConnectionSocketCloseThread::QueueSocket(uintptr_t socket, int32_t closeValue) {
    if (socket == vplat::kInvalidSocket) return;
    try {
        {
            CLbSafeLock guard(static_cast<CLbLock&>(*this));
            m_listSockets.AddTail(STCloseItem{socket, closeValue});
        }
        // Without a running close thread the caller closes them itself: a socket must not
        // stay open until the end of the run.
        if (!PostThreadMessage(vplat::WM_USER, 0, 0)) PreTranslateMessage(nullptr);
    }
    LB_CATCH_ALL(LB_CLOSE_THREAD_UNIT)
}

bool CLbConnectionSocketCloseThread::PreTranslateMessage(vplat::MSG*) {
    try {
        for (;;) {
            STCloseItem item;
            {
                CLbSafeLock guard(static_cast<CLbLock&>(*this));
                if (m_listSockets.IsEmpty()) return false;
                item = m_listSockets.RemoveHead();
            }
            if (item.socket == vplat::kInvalidSocket) continue;
            CLbSocket socket(item.socket);
            if (item.closeValue != 0) {
                // A zero linger would reset the connection and drop the bytes still queued.
                // No linger at all: the system goes on sending them after the close, while a
                // lingering close would hold this thread (and every close queued behind it,
                // and the server's stop) for as long as the peer does not read.
                socket.Shutdown(1);
                socket.Close();
            } else {
                socket.Close();
            }
        }
    }
    LB_CATCH_ALL(LB_CLOSE_THREAD_UNIT)
    return false;
}

void CLbConnectionSocketCloseThread::CloseAll() {
    try {
        CLbSafeLock guard(static_cast<CLbLock&>(*this));
        while (!m_listSockets.IsEmpty()) {
            STCloseItem item = m_listSockets.RemoveHead();
            if (item.socket == vplat::kInvalidSocket) continue;
            CLbSocket socket(item.socket);
            socket.Close();
        }
    }
    LB_CATCH_ALL(LB_CLOSE_THREAD_UNIT)
}
