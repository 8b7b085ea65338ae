#pragma once
// Small owned byte store for the texts of one URI or name-addr entry. Texts are spans
// (offset, length) into it, so parsing a part is one bounded copy with no allocation while
// the texts fit the inline bytes, and copying a URI is a block copy. Replaced texts stay as
// garbage until the owner compacts (it knows which spans are alive).
//
// Also TQspInlineVec, the small vector the URI keeps its parameters in.
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

struct TQspTextSpan {
    uint16_t nOffset = 0;
    uint16_t nLength = 0;
};

// N bytes live inside the object; more go to the heap.
template <uint32_t N>
class TQspSIPTextStore {
public:
    typedef TQspTextSpan TSpan;
    // Spans are 16-bit: a store never holds more than this.
    static constexpr uint32_t kMaxBytes = 65535;
    static constexpr uint32_t kInlineBytes = N;

    TQspSIPTextStore() : m_pData(m_inline), m_nUsed(0), m_nCapacity(kInlineBytes) {}
    TQspSIPTextStore(const TQspSIPTextStore& other) : TQspSIPTextStore() { CopyFrom(other); }
    TQspSIPTextStore& operator=(const TQspSIPTextStore& other) {
        if (this != &other) {
            m_nUsed = 0;
            CopyFrom(other);
        }
        return *this;
    }
    ~TQspSIPTextStore() { FreeHeap(); }

    std::string_view View(TSpan span) const { return std::string_view(m_pData + span.nOffset, span.nLength); }
    uint32_t GetUsed() const { return m_nUsed; }
    // Bytes that can be added without growing.
    uint32_t GetRoom() const { return m_nCapacity - m_nUsed; }
    // Drops every text (keeps a heap block for reuse).
    void Clear() { m_nUsed = 0; }

    // Room for n more bytes at the end; null when the store would pass kMaxBytes or the heap
    // refuses. Valid until the next call that adds bytes.
    char* Reserve(uint32_t n) {
        if (n > kMaxBytes - m_nUsed) return nullptr;
        if (m_nUsed + n > m_nCapacity && !Grow(m_nUsed + n)) return nullptr;
        return m_pData + m_nUsed;
    }
    // The first `used` reserved bytes become a span.
    TSpan Commit(uint32_t used) {
        TSpan span{static_cast<uint16_t>(m_nUsed), static_cast<uint16_t>(used)};
        m_nUsed += used;
        return span;
    }
    // Copies text in; false (span unchanged) when it does not fit.
    bool Add(std::string_view text, TSpan* span) {
        if (text.empty()) {
            *span = TSpan{};
            return true;
        }
        // The text may be one of this store's own (a decoded value kept again): Reserve can
        // move the bytes, so find it again by its offset.
        bool own = text.data() >= m_pData && text.data() < m_pData + m_nUsed;
        size_t offset = own ? static_cast<size_t>(text.data() - m_pData) : 0;
        char* room = Reserve(static_cast<uint32_t>(text.size()));
        if (room == nullptr) return false;
        std::memmove(room, own ? m_pData + offset : text.data(), text.size());
        *span = Commit(static_cast<uint32_t>(text.size()));
        return true;
    }

private:
    void CopyFrom(const TQspSIPTextStore& other) {
        if (other.m_nUsed == 0) return;
        if (Reserve(other.m_nUsed) == nullptr) return;  // leaves this store empty
        std::memcpy(m_pData, other.m_pData, other.m_nUsed);
        m_nUsed = other.m_nUsed;
    }
    bool Grow(uint32_t need) {
        uint32_t capacity = m_nCapacity * 2;
        while (capacity < need) capacity *= 2;
        if (capacity > kMaxBytes) capacity = kMaxBytes;
        char* block = new (std::nothrow) char[capacity];
        if (block == nullptr) return false;
        std::memcpy(block, m_pData, m_nUsed);
        FreeHeap();
        m_pData = block;
        m_nCapacity = capacity;
        return true;
    }
    void FreeHeap() {
        if (m_pData != m_inline) delete[] m_pData;
        m_pData = m_inline;
        m_nCapacity = kInlineBytes;
    }

    char* m_pData;
    uint32_t m_nUsed;
    uint32_t m_nCapacity;
    char m_inline[kInlineBytes];
};

// The store of one URI: room for a typical address with its parameters.
typedef TQspSIPTextStore<96> CQspSIPTextStore;

// A vector of trivially copyable elements whose first N live inside the object.
template <class T, uint32_t N>
class TQspInlineVec {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TQspInlineVec() : m_pData(m_inline), m_nCount(0), m_nCapacity(N) {}
    TQspInlineVec(const TQspInlineVec& other) : TQspInlineVec() { CopyFrom(other); }
    TQspInlineVec& operator=(const TQspInlineVec& other) {
        if (this != &other) {
            m_nCount = 0;
            CopyFrom(other);
        }
        return *this;
    }
    ~TQspInlineVec() { FreeHeap(); }

    uint32_t size() const { return m_nCount; }
    bool empty() const { return m_nCount == 0; }
    T& operator[](uint32_t i) { return m_pData[i]; }
    const T& operator[](uint32_t i) const { return m_pData[i]; }
    T* begin() { return m_pData; }
    T* end() { return m_pData + m_nCount; }
    const T* begin() const { return m_pData; }
    const T* end() const { return m_pData + m_nCount; }
    void clear() { m_nCount = 0; }
    // False when the heap refuses. Inline: a URI's parameters are appended one by one.
    __attribute__((always_inline)) bool push_back(const T& value) {
        if (m_nCount == m_nCapacity && !Grow(m_nCount + 1)) return false;
        m_pData[m_nCount++] = value;
        return true;
    }
    void erase(uint32_t i) {
        if (i >= m_nCount) return;
        std::memmove(static_cast<void*>(m_pData + i), m_pData + i + 1, sizeof(T) * (m_nCount - i - 1));
        --m_nCount;
    }

private:
    void CopyFrom(const TQspInlineVec& other) {
        if (other.m_nCount > m_nCapacity && !Grow(other.m_nCount)) return;
        std::memcpy(static_cast<void*>(m_pData), other.m_pData, sizeof(T) * other.m_nCount);
        m_nCount = other.m_nCount;
    }
    bool Grow(uint32_t need) {
        uint32_t capacity = m_nCapacity * 2 > need ? m_nCapacity * 2 : need;
        T* block = static_cast<T*>(::operator new(sizeof(T) * capacity, std::nothrow));
        if (block == nullptr) return false;
        std::memcpy(static_cast<void*>(block), m_pData, sizeof(T) * m_nCount);
        FreeHeap();
        m_pData = block;
        m_nCapacity = capacity;
        return true;
    }
    void FreeHeap() {
        if (m_pData != m_inline) ::operator delete(m_pData);
        m_pData = m_inline;
        m_nCapacity = N;
    }

    T* m_pData;
    uint32_t m_nCount;
    uint32_t m_nCapacity;
    T m_inline[N];
};
