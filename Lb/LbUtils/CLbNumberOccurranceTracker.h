#pragma once
// Remembers which 32-bit numbers have been seen, one bit per number, allocating only
// the regions of the range that were touched. Used to drop repeated frame sequence numbers.
#include <cstdint>

class CLbNumberOccurranceTracker {
public:
    enum : uint32_t {
        RootEntries = 256,   // by the top 8 bits
        PageEntries = 4096,  // by the next 12 bits
        LeafBytes = 512,     // 4096 bits
        // The numbers come from the peer: past these counts the tracking starts over
        // rather than letting a scatter of numbers claim hundreds of megabytes.
        MaxPages = 64,
        MaxLeaves = 8192,
    };

    CLbNumberOccurranceTracker();
    ~CLbNumberOccurranceTracker();

    // Makes the root; an existing tree is freed first.
    void Init();
    // Frees everything; the tracker is uninitialised afterwards.
    void Clear();
    // Forgets every number.
    void Reset();

    bool IsMarked(uint32_t n) const;
    void Mark(uint32_t n);
    // True when n was seen before; n is marked in any case.
    bool CheckAndMark(uint32_t n);

    bool IsInitialised() const { return m_pRoot != nullptr; }
    uint32_t GetPageCount() const { return m_nPages; }
    uint32_t GetLeafCount() const { return m_nLeaves; }
    // Bytes held by the tree (root, pages and leaves).
    uint64_t GetAllocatedBytes() const;

private:
    CLbNumberOccurranceTracker(const CLbNumberOccurranceTracker&) = delete;
    CLbNumberOccurranceTracker& operator=(const CLbNumberOccurranceTracker&) = delete;

    typedef uint8_t* Page[PageEntries];

    Page** m_pRoot;  // RootEntries page pointers, null when uninitialised
    uint32_t m_nPages;
    uint32_t m_nLeaves;
};
