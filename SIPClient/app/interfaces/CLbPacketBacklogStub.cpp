#include "SIPClient/app/interfaces/CLbPacketBacklogStub.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"

CLbPacketBacklogStub::CLbPacketBacklogStub(std::shared_ptr<STLbPacketBacklog> backlog, uint8_t* data, uint32_t length)
    : m_pBacklog(std::move(backlog)), m_pData(data), m_nLength(length) {}

CLbPacketBacklogStub::~CLbPacketBacklogStub() = default;

void CLbPacketBacklogStub::Execute(void* target) {
    if (target == nullptr) {
        Discard();
        return;
    }
    Leave();
    struct Guard {
        CLbPacketBacklogStub* stub;
        ~Guard() { delete stub; }
    } guard{this};
    uint8_t* data = m_pData;
    m_pData = nullptr;
    Deliver(target, data, m_nLength);
}

void CLbPacketBacklogStub::Discard() {
    Leave();
    LbHeapFree(&m_pData);
    delete this;
}

void CLbPacketBacklogStub::Leave() {
    if (!m_pBacklog) return;
    m_pBacklog->Leave(m_nLength);
    m_pBacklog.reset();
}
