#pragma once
// A received packet on its way to a module thread, counted in a bounded backlog while it waits.
// The backlog is shared with the stubs in the queue, which may outlive their poster; a stub
// leaves it when it runs or when it is discarded unrun.
#include <atomic>
#include <cstdint>
#include <memory>

#include "SIPClient/app/interfaces/CLbStubCall.h"

// Packets posted to a module thread and not yet run.
struct STLbPacketBacklog {
    std::atomic<uint32_t> count{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> maxCount{0};
    std::atomic<uint64_t> maxBytes{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<bool> dropping{false};  // the last packet was dropped

    // Only one thread adds, so this check and the Enter() that follows do not race with another
    // adder; the module thread only takes away.
    bool IsFull(uint32_t length) const {
        return count.load() + 1 > maxCount.load() || bytes.load() + length > maxBytes.load();
    }
    void Enter(uint32_t length) {
        dropping.store(false);
        count.fetch_add(1);
        bytes.fetch_add(length);
    }
    void Leave(uint32_t length) {
        count.fetch_sub(1);
        bytes.fetch_sub(length);
    }
};

class CLbPacketBacklogStub : public CLbHeapStub {
public:
    void Execute(void* target) final;
    void Discard() final;

    // When the datagram this thread is handling was read off its socket (LbGetTimeMs), 0 when
    // it handles none. A busy module thread takes its backlog late: what follows from a packet
    // (an SDP's facts) is dated by this, not by when the thread got to it.
    static uint64_t DeliveringReadMs();

protected:
    // `data` is a library heap block, taken over; the poster has entered `length` in `backlog`.
    CLbPacketBacklogStub(std::shared_ptr<STLbPacketBacklog> backlog, uint8_t* data, uint32_t length);
    virtual ~CLbPacketBacklogStub();

    // Hands the block (taken over) to `target`, on its thread.
    virtual void Deliver(void* target, uint8_t* data, uint32_t length) = 0;

private:
    void Leave();

    std::shared_ptr<STLbPacketBacklog> m_pBacklog;
    uint8_t* m_pData;
    uint32_t m_nLength;
};
