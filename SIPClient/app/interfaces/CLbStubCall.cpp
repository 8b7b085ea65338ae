/*
 * Backs the heap stubs with three pieces of shared state. A dropped-message hook discards stubs
 * still queued when their queue goes away. An allocation counter lets tests force failures. A
 * per-thread value records when the running call was posted, and CDelivering nests it.
 */
#include "SIPClient/app/interfaces/CLbStubCall.h"

#include <atomic>
#include <typeinfo>

#include "Lb/LbUtils/LbWorkMessage.h"
#include "platform/MessageQueue.h"

namespace {

// Stub allocations still to fail; each forced failure takes one off.
std::atomic<int32_t> g_nFailAllocations{0};
// Posting time of the stub this thread is executing; 0 outside any delivery.
thread_local uint64_t t_deliveringPostedMs = 0;
// The handler in place before ours, chained so it still sees every dropped message.
vplat::DroppedMessageHandler g_pPreviousDropHandler = nullptr;

// A queue that goes away with work still in it would lose the heap stubs and everything
// they carry; discard them instead.
void DiscardDroppedWork(const vplat::MSG& msg) {
    // A work message with a nonzero wParam carries a stub pointer.
    if (msg.message == LbGetWorkMessage() && msg.wParam != 0) {
        auto* stub = reinterpret_cast<ILbStub*>(msg.wParam);
        // Embedded stubs fail the cast and are left alone, since their proxy owns them.
        if (auto* heapStub = dynamic_cast<CLbHeapStub*>(stub)) heapStub->Discard();
    }
    if (g_pPreviousDropHandler != nullptr) g_pPreviousDropHandler(msg);
}

}  // namespace

CLbHeapStub::CLbHeapStub() : m_nPostedMs(LbGetTimeMs()) {
    // Installed with the first stub, before any can be queued.
    static const bool installed = [] {
        // A function-local static runs this once, even when first stubs are built concurrently.
        g_pPreviousDropHandler = vplat::SetDroppedMessageHandler(&DiscardDroppedWork);
        return true;
    }();
    (void)installed;
}

void* CLbHeapStub::operator new(size_t size, const std::nothrow_t&) noexcept {
    int32_t left = g_nFailAllocations.load();
    while (left > 0) {
        // Fails this allocation only if the count is still `left`. A lost race reloads `left` and
        // retries, so a count of 3 fails exactly three allocations.
        if (g_nFailAllocations.compare_exchange_weak(left, left - 1)) return nullptr;
    }
    return ::operator new(size, std::nothrow);
}

void CLbHeapStub::operator delete(void* block) noexcept { ::operator delete(block); }

// A negative count clamps to 0, which turns the switch off.
void CLbHeapStub::FailNextAllocations(int32_t count) { g_nFailAllocations.store(count < 0 ? 0 : count); }

uint64_t CLbHeapStub::DeliveringPostedMs() { return t_deliveringPostedMs; }

// Keeps the outer value, so a delivery nested inside another restores it on exit.
CLbHeapStub::CDelivering::CDelivering(uint64_t postedMs) : m_nOuter(t_deliveringPostedMs) {
    t_deliveringPostedMs = postedMs;
}

CLbHeapStub::CDelivering::~CDelivering() { t_deliveringPostedMs = m_nOuter; }
