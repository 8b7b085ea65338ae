/*
 * Records seen 32-bit numbers in a three-level tree. The top 8 bits pick a root slot, the next 12
 * pick a leaf pointer in a page, and the low 12 bits pick a bit in a 512-byte leaf. Example:
 * 0x01234567 goes to root slot 0x01, page slot 0x234, byte 172 and bit 7. Mark records nothing
 * until Init has built the root. Pages and leaves are allocated lazily, and past MaxPages or
 * MaxLeaves the whole tree is reset before marking.
 */
#include "Lb/LbUtils/CLbNumberOccurranceTracker.h"

#include <new>

#include "Lb/LbUtils/LbErrorSink.h"

CLbNumberOccurranceTracker::CLbNumberOccurranceTracker() : m_pRoot(nullptr), m_nPages(0), m_nLeaves(0) {}

CLbNumberOccurranceTracker::~CLbNumberOccurranceTracker() { Clear(); }

void CLbNumberOccurranceTracker::Init() {
    try {
        Clear();
        // The trailing () zeroes the array, so every root slot starts with no page.
        m_pRoot = new (std::nothrow) Page*[RootEntries]();
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbNumberOccurranceTracker.cpp"))
}

void CLbNumberOccurranceTracker::Clear() {
    try {
        if (m_pRoot) {
            for (uint32_t i = 0; i < RootEntries; ++i) {
                Page* page = m_pRoot[i];
                if (page == nullptr) continue;
                // Frees each leaf of the page; delete[] on a null slot does nothing.
                for (uint32_t j = 0; j < PageEntries; ++j) delete[](*page)[j];
                delete[] page;
            }
            delete[] m_pRoot;
            m_pRoot = nullptr;
        }
        m_nPages = 0;
        m_nLeaves = 0;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbNumberOccurranceTracker.cpp"))
}

// Unlike Clear, this leaves the tracker initialised unless the new root cannot be allocated.
void CLbNumberOccurranceTracker::Reset() {
    Clear();
    Init();
}

bool CLbNumberOccurranceTracker::IsMarked(uint32_t n) const {
    try {
        if (m_pRoot == nullptr) return false;
        const Page* page = m_pRoot[n >> 24];
        if (page == nullptr) return false;
        const uint8_t* leaf = (*page)[(n >> 12) & 0xFFF];
        if (leaf == nullptr) return false;
        return (leaf[(n >> 3) & 0x1FF] & (1u << (n & 7))) != 0;
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbNumberOccurranceTracker.cpp"))
    return false;
}

void CLbNumberOccurranceTracker::Mark(uint32_t n) {
    try {
        if (m_pRoot == nullptr) return;
        Page* page = m_pRoot[n >> 24];
        bool newPage = page == nullptr;
        uint8_t* leaf = newPage ? nullptr : (*page)[(n >> 12) & 0xFFF];
        // The budget is checked only when a new leaf would be needed; marking inside an existing
        // leaf always proceeds.
        if (leaf == nullptr && (m_nLeaves >= MaxLeaves || (newPage && m_nPages >= MaxPages))) {
            // Out of budget: forget what was seen and go on tracking from here.
            Reset();
            if (m_pRoot == nullptr) return;
            newPage = true;
            // After the reset no page exists, so the page for n must be made again.
            page = nullptr;
        }
        if (newPage) {
            // The trailing () zeroes the page, so all of its leaf pointers start null.
            page = new (std::nothrow) Page[1]();
            // If an allocation fails, n stays unmarked and nothing is reported.
            if (page == nullptr) return;
            m_pRoot[n >> 24] = page;
            ++m_nPages;
        }
        leaf = (*page)[(n >> 12) & 0xFFF];
        if (leaf == nullptr) {
            leaf = new (std::nothrow) uint8_t[LeafBytes]();
            if (leaf == nullptr) return;
            (*page)[(n >> 12) & 0xFFF] = leaf;
            ++m_nLeaves;
        }
        leaf[(n >> 3) & 0x1FF] |= uint8_t(1u << (n & 7));
    }
    LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbNumberOccurranceTracker.cpp"))
}

bool CLbNumberOccurranceTracker::CheckAndMark(uint32_t n) {
    // The answer is taken before marking. After a budget reset inside Mark, numbers seen earlier
    // are reported as new.
    bool seen = IsMarked(n);
    Mark(n);
    return seen;
}

uint64_t CLbNumberOccurranceTracker::GetAllocatedBytes() const {
    if (m_pRoot == nullptr) return 0;
    // With 8-byte pointers, one page and one leaf give 256*8 + 4096*8 + 512 = 35328 bytes.
    return uint64_t(RootEntries) * sizeof(Page*) + uint64_t(m_nPages) * sizeof(Page) + uint64_t(m_nLeaves) * LeafBytes;
}
