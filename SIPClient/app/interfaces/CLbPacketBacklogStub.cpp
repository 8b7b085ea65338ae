/*
 * Runs or discards a queued packet stub, leaving the shared backlog once and deleting the stub on
 * either path. While it delivers, a thread-local holds the packet's posting time and is restored
 * afterwards.
 */
#include "SIPClient/app/interfaces/CLbPacketBacklogStub.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {
thread_local uint64_t t_deliveringReadMs = 0;
}  // namespace

CLbPacketBacklogStub::CLbPacketBacklogStub(std::shared_ptr<STLbPacketBacklog> backlog, uint8_t* data, uint32_t length)
    : m_pBacklog(std::move(backlog)), m_pData(data), m_nLength(length) {}

uint64_t CLbPacketBacklogStub::DeliveringReadMs() { return t_deliveringReadMs; }

CLbPacketBacklogStub::~CLbPacketBacklogStub() = default;

void CLbPacketBacklogStub::Execute(void* target) {
    if (target == nullptr) {
        Discard();
        return;
    }
    // Leaving before delivery frees the slot even while Deliver runs long.
    Leave();
    // Restores the outer value and deletes the stub however Deliver returns.
    struct Guard {
        CLbPacketBacklogStub* stub;
        uint64_t outer;
        ~Guard() {
            t_deliveringReadMs = outer;
            delete stub;
        }
    } guard{this, t_deliveringReadMs};
    // Read off its socket just before it was posted.
    t_deliveringReadMs = m_nPostedMs;
    const CDelivering delivering(m_nPostedMs);
    uint8_t* data = m_pData;
    // Nulled so the block passes to Deliver and the stub never frees it.
    m_pData = nullptr;
    Deliver(target, data, m_nLength);
}

void CLbPacketBacklogStub::Discard() {
    Leave();
    LbHeapFree(&m_pData);
    delete this;
}

void CLbPacketBacklogStub::Leave() {
    // The reset makes a second call do nothing.
    if (!m_pBacklog) return;
    m_pBacklog->Leave(m_nLength);
    m_pBacklog.reset();
}
