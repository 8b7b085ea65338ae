/*
 * A reference-counted, copy-on-write UTF-8 string. Each text buffer sits right after a
 * CLbStringData header holding the reference count, capacity, length, a lazily built UTF-16 copy
 * and its stale flag; m_pszData points at the text, and DataOf steps back to the header. Copies
 * share one buffer by raising nRefs. Every mutator first calls CopyBeforeWrite, which gives this
 * string its own buffer when shared, or marks the UTF-16 copy stale when already sole owner. A
 * null m_pszData is the empty string, and readers then return static empty data. Capacities grow
 * in steps, and short freed buffers are recycled per thread.
 */
#include "Lb/LbUtils/CLbString.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "Lb/LbUtils/CLbModuleBase.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#define LB_STRING_UNIT LB_UNIT_PATH_UTILS("CLbString.cpp")

namespace {

// The empty string's header, readable wherever a header is needed; never changed.
struct STEmptyData {
    CLbStringData header;
    char text[8];
};
STEmptyData g_emptyData = {{1, 0, 0, 1, nullptr}, {0}};
const char16_t g_emptyUTF16[1] = {0};
// Handed out by GetBuffer when there is no real buffer; reset to an empty text on every such
// return.
char g_emptyBuffer[1];

// Valid for any text made by NewBuffer and for g_emptyData.text, since both follow their header
// directly.
inline CLbStringData* DataOf(char* text) { return reinterpret_cast<CLbStringData*>(text) - 1; }

// Text capacity (including the NUL) for n bytes: n rounded up to the step, plus 1.
uint32_t StepCapacity(int n) {
    if (n < 0) n = 0;
    const uint32_t un = static_cast<uint32_t>(n);
    // For example, 10 bytes use step 8 and give 16 + 1 = 17; 100 give 129; 300 give 513; 1500 give
    // 2049; 0 or a negative count gives 1.
    const uint32_t step = un <= 64 ? 8 : un <= 256 ? 64 : un <= 1024 ? 256 : 1024;
    return (un + step - 1) / step * step + 1;
}

#if defined(__SANITIZE_ADDRESS__)
#define LB_STRING_BUFFER_CACHE_OFF 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LB_STRING_BUFFER_CACHE_OFF 1
#endif
#endif

// Freed buffers of short strings, kept per thread for the next string of the same capacity:
// every received message makes and drops a few (Call-ID, reason phrase, body), and the
// heap's own way there and back costs several times this look. Address-sanitizer builds
// bypass it so a use after free is still caught.
struct STBufferCache {
    static constexpr unsigned kKeep = 8;
    // 513 is the capacity StepCapacity gives for 257..512 bytes, so every string of up to 512
    // bytes can be recycled.
    static constexpr uint32_t kMaxCapacity = 513;
    CLbStringData* blocks[kKeep];
    unsigned nCount = 0;
    bool bGone = false;  // the thread is ending: the cache no longer takes buffers
    ~STBufferCache() {
        // Set before freeing, so buffers released later in thread teardown go back to the heap
        // rather than to a cache nobody will empty.
        bGone = true;
        while (nCount != 0) {
            void* block = blocks[--nCount];
            LbHeapFree(&block);
        }
    }
};

#ifndef LB_STRING_BUFFER_CACHE_OFF
STBufferCache& BufferCache() {
    static thread_local STBufferCache cache;
    return cache;
}
#endif

// A kept buffer of exactly this capacity, its text cleared as a new one's is; null when none.
CLbStringData* TakeCachedBuffer([[maybe_unused]] uint32_t capacity) {
#ifndef LB_STRING_BUFFER_CACHE_OFF
    if (capacity <= STBufferCache::kMaxCapacity) {
        STBufferCache& cache = BufferCache();
        for (unsigned i = cache.nCount; i-- > 0;) {
            CLbStringData* d = cache.blocks[i];
            if (d->nAllocLength != capacity) continue;
            // Removes the entry by moving the last one into its slot; order in the cache does not
            // matter.
            cache.blocks[i] = cache.blocks[--cache.nCount];
            // Append's first fill writes no NUL and relies on the buffer being zero past its
            // bytes, so the reused block is zeroed to match.
            std::memset(d->data(), 0, capacity);
            return d;
        }
    }
#endif
    return nullptr;
}

// Keeps a buffer nobody refers to any more (its UTF-16 copy already released); false when
// the cache does not take it.
bool CacheBuffer([[maybe_unused]] CLbStringData* d) {
#ifndef LB_STRING_BUFFER_CACHE_OFF
    // Buffers above the size limit, or arriving when the cache is full or gone, are refused, and
    // the caller frees them.
    if (d->nAllocLength <= STBufferCache::kMaxCapacity) {
        STBufferCache& cache = BufferCache();
        if (!cache.bGone && cache.nCount < STBufferCache::kKeep) {
            cache.blocks[cache.nCount++] = d;
            return true;
        }
    }
#endif
    return false;
}

char* NewBuffer(uint32_t capacity) {
    CLbStringData* d = TakeCachedBuffer(capacity);
    if (!d) d = static_cast<CLbStringData*>(LbHeapAlloc(sizeof(CLbStringData) + capacity));
    if (!d) return nullptr;
    // Every header field is set because a cached block still carries its old values; the stale
    // flag makes the first GetUTF16 build the copy.
    d->nRefs = 1;
    d->nAllocLength = capacity;
    d->nDataLength = 0;
    d->bUTF16Stale = 1;
    d->pUTF16 = nullptr;
    return d->data();
}

// Resizes a buffer this string owns alone; null when the heap refuses (the block is then freed).
char* ResizeBuffer(char* text, uint32_t capacity) {
    CLbStringData* d = DataOf(text);
    // The block may move, so callers must take the returned text pointer; on failure both the
    // block and its UTF-16 copy are gone, and callers store null, leaving the string empty.
    void* grown = LbHeapReAlloc(d, sizeof(CLbStringData) + capacity);
    if (!grown) {
        delete[] d->pUTF16;
        void* block = d;
        LbHeapFree(&block);
        return nullptr;
    }
    d = static_cast<CLbStringData*>(grown);
    d->nAllocLength = capacity;
    return d->data();
}

void ReleaseText(char*& text) {
    if (!text) return;
    CLbStringData* d = DataOf(text);
    // A count of 1 (or less) means this is the last holder: the UTF-16 copy is deleted and the
    // block cached or freed. Otherwise only one reference is dropped. Either way the caller's
    // pointer ends null.
    if (d->nRefs <= 1) {
        delete[] d->pUTF16;
        if (!CacheBuffer(d)) {
            void* block = d;
            LbHeapFree(&block);
        }
    } else {
        --d->nRefs;
    }
    text = nullptr;
}

// Detects a source pointer inside this string's own buffer, which Reserve, a reallocation or an
// overwrite could move or change before the copy.
inline bool Inside(const char* p, const char* buffer, uint32_t size) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(buffer);
    return buffer && a >= b && a < b + size;
}

inline unsigned char Lower(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

inline bool BytesMatch(const char* a, const char* b, size_t n, bool ignoreCase) {
    if (!ignoreCase) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

inline bool InSet(char c, const char* set, bool ignoreCase) {
    for (; *set; ++set) {
        if (*set == c) return true;
        // With ignoreCase, an 'A' in the set also trims 'a'.
        if (ignoreCase && Lower(static_cast<unsigned char>(*set)) == Lower(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

size_t Utf16Length(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and assignment

CLbString::CLbString() : m_pszData(nullptr) {}

CLbString::CLbString(const char* text) : m_pszData(nullptr) { Assign(text); }

CLbString::CLbString(const char16_t* text) : m_pszData(nullptr) { Assign(text); }

// Shares the other string's buffer; nothing is copied until one side writes.
CLbString::CLbString(const CLbString& other) : m_pszData(other.m_pszData) {
    if (m_pszData) ++DataOf(m_pszData)->nRefs;
}

CLbString::CLbString(CLbString&& other) noexcept : m_pszData(other.m_pszData) { other.m_pszData = nullptr; }

CLbString::CLbString(char ch, int count) : m_pszData(nullptr) {
    // A zero character or a count below 1 yields the empty string. Otherwise Reserve makes room
    // for count bytes plus NUL; for example, ('-', 3) gives "---" with length 3.
    if (count < 1 || ch == 0) return;
    Reserve(count);
    if (!m_pszData) return;
    std::memset(m_pszData, ch, count);
    m_pszData[count] = 0;
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(count);
}

CLbString::CLbString(char16_t ch, int count) : m_pszData(nullptr) {
    if (count < 1 || ch == 0) return;
    try {
        // Goes through the UTF-16 to UTF-8 conversion, so a non-ASCII unit can take several bytes
        // per repetition.
        std::u16string units(static_cast<size_t>(count), ch);
        Assign(units.c_str());
    }
    LB_CATCH_ALL(LB_STRING_UNIT)
}

CLbString::CLbString(int value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(unsigned long value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(unsigned long long value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(double value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(const GUID& guid) : m_pszData(nullptr) { FormatGUID(guid); }

CLbString::~CLbString() {
    // Most strings of a parsed message were never filled: no call for those.
    if (m_pszData) ReleaseText(m_pszData);
}

CLbString& CLbString::operator=(const CLbString& other) {
    // Covers self-assignment and two strings already sharing one buffer (or both empty).
    if (other.m_pszData == m_pszData) return *this;
    char* shared = other.m_pszData;
    // The shared buffer gains its reference before ours is dropped.
    if (shared) ++DataOf(shared)->nRefs;
    ReleaseText(m_pszData);
    m_pszData = shared;
    return *this;
}

CLbString& CLbString::operator=(CLbString&& other) noexcept {
    if (this != &other) {
        ReleaseText(m_pszData);
        m_pszData = other.m_pszData;
        other.m_pszData = nullptr;
    }
    return *this;
}

void CLbString::Assign(const char* text) {
    // Null and "" both leave no buffer at all, the null form of the empty string.
    if (!text || !*text) {
        Empty();
        return;
    }
    if (m_pszData && Inside(text, m_pszData, DataOf(m_pszData)->nAllocLength)) {
        // Copy first, because Reserve below may move or reuse the buffer the source points into.
        CLbString copy(text);  // the source lives in our own buffer
        *this = copy;
        return;
    }
    if (m_pszData && DataOf(m_pszData)->nRefs != 1) Empty();  // a shared buffer would be copied only to be overwritten
    const size_t len = std::strlen(text);
    // Texts above INT_MAX / 2 bytes are refused and leave the string empty, which keeps later
    // length sums within int.
    if (len > INT_MAX / 2) {
        Empty();
        return;
    }
    // Reserve keeps room for len bytes plus NUL, so the copy below includes the terminator.
    Reserve(static_cast<int>(len));
    if (!m_pszData) return;
    std::memcpy(m_pszData, text, len + 1);
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(len);
}

void CLbString::Assign(const char16_t* text) {
    if (!text) {
        Empty();
        return;
    }
    // The UTF-8 temporary belongs to this call; if conversion yields null, Assign(null) leaves the
    // string empty.
    char* utf8 = LbUtf16ToUtf8(text);
    Assign(utf8);
    delete[] utf8;
}

void CLbString::Assign(char ch) {
    const char text[2] = {ch, 0};
    // A zero character gives "" and so the empty string.
    Assign(text);
}

void CLbString::Assign(char16_t ch) {
    const char16_t text[2] = {ch, 0};
    Assign(text);
}

void CLbString::Assign(int value) {
    // 16 bytes hold the longest int, "-2147483648" (11 characters), plus NUL.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    Assign(text);
}

void CLbString::Assign(unsigned long value) {
    // 24 bytes hold the 20 digits of the largest 64-bit unsigned value plus NUL.
    char text[24];
    std::snprintf(text, sizeof(text), "%lu", value);
    Assign(text);
}

void CLbString::Assign(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llu", value);
    Assign(text);
}

void CLbString::Assign(double value) { Format("%f", value); }

void CLbString::FormatGUID(const GUID& g) {
    char text[40];
    // Upper-case hex in braces: 32 digits, 4 dashes and 2 braces make 38 characters, which with
    // the NUL fit the 40-byte buffer.
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, unsigned(g.Data2),
                  unsigned(g.Data3), unsigned(g.Data4[0]), unsigned(g.Data4[1]), unsigned(g.Data4[2]),
                  unsigned(g.Data4[3]), unsigned(g.Data4[4]), unsigned(g.Data4[5]), unsigned(g.Data4[6]),
                  unsigned(g.Data4[7]));
    Assign(text);
}

void CLbString::Empty() { ReleaseText(m_pszData); }

// ---------------------------------------------------------------------------------------
// Reading

int CLbString::GetLength() const { return m_pszData ? static_cast<int>(DataOf(m_pszData)->nDataLength) : 0; }

// Never null: the empty string reads as the static empty text.
const char* CLbString::GetUTF8() const { return m_pszData ? m_pszData : g_emptyData.text; }

const char16_t* CLbString::GetUTF16() const {
    if (!m_pszData) return g_emptyUTF16;
    CLbStringData* d = DataOf(m_pszData);
    // The copy is built on first request or after any write marked it stale, and it is kept in the
    // shared header, so every string sharing the buffer reuses it. The pointer stays valid only
    // until the next write.
    if (d->bUTF16Stale) {
        delete[] d->pUTF16;
        d->pUTF16 = LbUtf8ToUtf16(m_pszData);
        // A failed conversion returns empty text but leaves the flag stale, so the next call tries
        // again.
        if (!d->pUTF16) return g_emptyUTF16;
        d->bUTF16Stale = 0;
    }
    return d->pUTF16;
}

const char16_t* CLbString::GetCachedUTF16() const {
    // Never converts: null unless a current UTF-16 copy already exists.
    if (!m_pszData) return nullptr;
    const CLbStringData* d = DataOf(m_pszData);
    return d->bUTF16Stale ? nullptr : d->pUTF16;
}

int CLbString::GetCharCount() const {
    // A stale copy describes an older text, so only a current one is trusted.
    if (const char16_t* cached = GetCachedUTF16()) return static_cast<int>(Utf16Length(cached));
    // Counts UTF-16 units, not bytes; for example, a two-byte UTF-8 letter counts as 1 and a
    // character outside the basic plane counts as 2.
    return LbUtf8CountUnits(GetUTF8());
}

char& CLbString::operator[](int index) {
    // Out-of-range writes land in a per-thread spare byte instead of the text.
    thread_local char spare;
    // Negative indexes read position 0; an index at or past the length, including any index on an
    // empty string, gets the spare byte, zeroed each time.
    if (index < 0) index = 0;
    if (index >= GetLength()) {
        spare = 0;
        return spare;
    }
    // The text is made private and the UTF-16 copy marked stale before a writable reference is
    // handed out, so other sharers never see the write.
    CopyBeforeWrite();
    return m_pszData[index];
}

char CLbString::GetAt(int index) const {
    if (index < 0 || index >= GetLength()) return 0;
    return m_pszData[index];
}

// ---------------------------------------------------------------------------------------
// Combining

CLbString& CLbString::Append(const char* data, int length) {
    // Byte counts are taken as given, so data may contain NULs and need not be terminated.
    if (!data || length <= 0) return *this;
    if (m_pszData && Inside(data, m_pszData, DataOf(m_pszData)->nAllocLength)) {
        // Appending from our own buffer: take a copy before the buffer can move.
        void* copy = LbHeapAlloc(static_cast<size_t>(length));
        if (!copy) return *this;
        std::memcpy(copy, data, static_cast<size_t>(length));
        Append(static_cast<const char*>(copy), length);
        LbHeapFree(&copy);
        return *this;
    }
    if (!m_pszData) {
        // Filling an empty string (how a parsed field is set): the new buffer is already zero
        // past the bytes, so only they are copied.
        if (length > INT_MAX / 2) return *this;
        char* text = NewBuffer(StepCapacity(length));
        if (!text) return *this;
        std::memcpy(text, data, static_cast<size_t>(length));
        DataOf(text)->nDataLength = static_cast<uint32_t>(length);
        m_pszData = text;
        return *this;
    }
    const int len = GetLength();
    // Keeps the combined length within INT_MAX / 2, the same limit Assign keeps.
    if (length > INT_MAX / 2 - len) return *this;
    // Reserve keeps the existing text and grows the capacity to at least len + length + 1.
    Reserve(len + length);
    if (!m_pszData) return *this;
    std::memcpy(m_pszData + len, data, static_cast<size_t>(length));
    m_pszData[len + length] = 0;
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(len + length);
    return *this;
}

CLbString& CLbString::operator+=(const CLbString& other) {
    if (other.IsEmpty()) return *this;
    // An empty target simply shares the other buffer instead of copying.
    if (IsEmpty()) {
        *this = other;
        return *this;
    }
    return Append(other.m_pszData, other.GetLength());
}

// Each overload builds a temporary string and appends it; for example, += 42 appends "42".
CLbString& CLbString::operator+=(const char* text) { return *this += CLbString(text); }
CLbString& CLbString::operator+=(const char16_t* text) { return *this += CLbString(text); }
CLbString& CLbString::operator+=(char ch) { return *this += CLbString(ch, 1); }
CLbString& CLbString::operator+=(char16_t ch) { return *this += CLbString(ch, 1); }
CLbString& CLbString::operator+=(int value) { return *this += CLbString(value); }
CLbString& CLbString::operator+=(unsigned long value) { return *this += CLbString(value); }
CLbString& CLbString::operator+=(double value) { return *this += CLbString(value); }

CLbString operator+(const CLbString& a, const CLbString& b) {
    // The copy shares a's buffer; the append then makes the result's own buffer through
    // CopyBeforeWrite.
    CLbString r(a);
    r += b;
    return r;
}
CLbString operator+(const CLbString& a, const char* b) {
    CLbString r(a);
    r += b;
    return r;
}
CLbString operator+(const CLbString& a, const char16_t* b) {
    CLbString r(a);
    r += b;
    return r;
}
CLbString operator+(const char* a, const CLbString& b) {
    CLbString r(a);
    r += b;
    return r;
}
CLbString operator+(const CLbString& a, unsigned long b) {
    CLbString r(a);
    r += b;
    return r;
}
bool operator==(const char* a, const CLbString& b) { return b.Compare(a) == 0; }
bool operator!=(const char* a, const CLbString& b) { return b.Compare(a) != 0; }

// ---------------------------------------------------------------------------------------
// Comparing and searching

int CLbString::Compare(const CLbString& other, bool ignoreCase) const { return Compare(other.GetUTF8(), ignoreCase); }

int CLbString::Compare(const char* text, bool ignoreCase) const {
    const char* a = GetUTF8();
    const char* b = text ? text : "";
    // strcasecmp gives only the sign; the case-sensitive loop returns exactly -1, 0 or 1.
    if (ignoreCase) return strcasecmp(a, b);
    for (;; ++a, ++b) {
        // Bytes compare unsigned, so UTF-8 lead bytes sort after ASCII. For example, "ab" against
        // "abc" meets 0 against 'c' and returns -1.
        const auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

int CLbString::Find(int start, const char* text, bool ignoreCase, bool forward) const {
    // -2 means the natural start: 0 forward, or the last possible position backward. Any other
    // negative start finds nothing.
    if (start < 0 && start != -2) return -1;
    const int len = GetLength();
    if (!text || !*text || len == 0) return -1;
    const size_t tlenSize = std::strlen(text);
    if (tlenSize > static_cast<size_t>(len)) return -1;
    const int tlen = static_cast<int>(tlenSize);
    // A forward search starting past the end finds nothing, because the loop condition fails at
    // once.
    if (start > len) start = len;
    if (forward) {
        for (int pos = start == -2 ? 0 : start; pos + tlen <= len; ++pos)
            if (BytesMatch(m_pszData + pos, text, tlenSize, ignoreCase)) return pos;
    } else {
        // Backward, the start is capped where the text still fits; for length 10 and a 3-byte
        // target, both -2 and 9 begin at 7.
        int pos = start == -2 ? len - tlen : start;
        if (pos > len - tlen) pos = len - tlen;
        for (; pos >= 0; --pos)
            if (BytesMatch(m_pszData + pos, text, tlenSize, ignoreCase)) return pos;
    }
    return -1;
}

int CLbString::Find(int start, char ch, bool ignoreCase, bool forward) const {
    const char text[2] = {ch, 0};
    // A zero character gives an empty target and so -1.
    return Find(start, text, ignoreCase, forward);
}

// ---------------------------------------------------------------------------------------
// Parts of the text

CLbString CLbString::Mid(int start, int count) const {
    const int len = GetLength();
    // Offsets are in bytes, and count -1 means to the end; for example, "abcdef".Mid(2, 10) is cut
    // to 4 bytes and returns "cdef".
    if (start < 0) start = 0;
    if (count == 0 || count < -1 || start >= len) return CLbString();
    if (count == -1 || count > len - start) count = len - start;
    // The whole text comes back as a shared copy without allocating.
    if (start == 0 && count == len) return *this;
    CLbString part;
    part.Append(m_pszData + start, count);
    return part;
}

// A negative count becomes 0 and so returns the empty string.
CLbString CLbString::Left(int count) const { return Mid(0, count < 0 ? 0 : count); }

CLbString CLbString::Right(int count) const {
    const int len = GetLength();
    if (count <= 0) return CLbString();
    if (count >= len) return *this;
    // For example, Right(2) of "abcdef" is Mid(4, -1), which gives "ef".
    return Mid(len - count, -1);
}

CLbString CLbString::MidChars(int start, int count) const {
    CLbString part;
    try {
        const char16_t* units = GetCachedUTF16();
        char16_t* temporary = nullptr;
        // With no current UTF-16 copy, a temporary one is made and deleted below; the cached copy
        // is left untouched.
        if (!units && m_pszData) units = temporary = LbUtf8ToUtf16(m_pszData);
        const int total = units ? static_cast<int>(Utf16Length(units)) : 0;
        if (start < 0) start = 0;
        if (count != 0 && count >= -1 && start < total) {
            if (count == -1 || count > total - start) count = total - start;
            // Each UTF-16 unit encodes to at most 3 UTF-8 bytes, and a surrogate pair takes 4 for
            // 2 units, so 3 per unit is always enough room.
            char* out = part.GetBuffer(3 * count);
            char* o = out;
            const int end = start + count;
            // Stops early at a NUL unit; LbUtf16EncodeNext advances by the units it consumed.
            for (int i = start; i < end && units[i];) {
                // A pair cut by the range end is written as U+FFFD.
                if (i + 1 < end) i += LbUtf16EncodeNext(units + i, &o);
                else LbUtf16EncodeChar(units[i++], &o);
            }
            *o = 0;
            // Sets the length to the bytes actually written and fits the buffer to them.
            part.ReleaseBuffer(static_cast<int>(o - out));
        }
        delete[] temporary;
    }
    LB_CATCH_ALL(LB_STRING_UNIT)
    return part;
}

CLbString CLbString::RightChars(int count) const {
    if (count <= 0) return CLbString();
    const int total = GetCharCount();
    // Counts are UTF-16 units; for example, the last 2 of 5 units is MidChars(3, -1).
    if (count >= total) return *this;
    return MidChars(total - count, -1);
}

void CLbString::TruncateChars(int n) {
    if (n <= 0) {
        Empty();
        return;
    }
    // Counted in UTF-16 units like GetCharCount; a character is never split.
    const char* text = GetUTF8();
    const char* pos = text;
    int units = 0;
    char16_t scratch[2];
    while (*pos && units < n) {
        const char* next = pos;
        // k is 1 for a basic-plane character and 2 for a surrogate pair. A pair that would pass n
        // is dropped whole, so n = 1 on a text starting with a pair leaves it empty.
        const int k = LbUtf8DecodeNext(&next, scratch);
        if (units + k > n) break;
        units += k;
        pos = next;
    }
    // The text is cut only when something remains past the limit.
    if (*pos) Truncate(static_cast<int>(pos - text));
}

void CLbString::Truncate(int n) {
    // A negative n keeps the whole text and only fits the buffer to it.
    if (n < 0) n = GetLength();
    Reallocate(n);
}

// ---------------------------------------------------------------------------------------
// Changing in place

void CLbString::MakeUpper() {
    if (!m_pszData) return;
    CopyBeforeWrite();
    // Changes case byte by byte through std::toupper; multi-byte UTF-8 sequences are not
    // case-mapped as characters.
    for (char* p = m_pszData; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

void CLbString::MakeLower() {
    if (!m_pszData) return;
    CopyBeforeWrite();
    for (char* p = m_pszData; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

void CLbString::TrimLeft(const char* set, bool ignoreCase) {
    if (!set || !m_pszData) return;
    CopyBeforeWrite();
    CLbStringData* d = DataOf(m_pszData);
    uint32_t skip = 0;
    while (skip < d->nDataLength && InSet(m_pszData[skip], set, ignoreCase)) ++skip;
    if (skip == 0) return;
    // The +1 carries the NUL along; for example, TrimLeft(" \t") on "  ab" skips 2 bytes and
    // leaves "ab" with length 2.
    std::memmove(m_pszData, m_pszData + skip, d->nDataLength - skip + 1);
    d->nDataLength -= skip;
}

void CLbString::TrimRight(const char* set, bool ignoreCase) {
    if (!set || !m_pszData) return;
    CopyBeforeWrite();
    CLbStringData* d = DataOf(m_pszData);
    uint32_t len = d->nDataLength;
    while (len > 0 && InSet(m_pszData[len - 1], set, ignoreCase)) --len;
    // The buffer is kept even when everything was trimmed; only the NUL and the length move.
    m_pszData[len] = 0;
    d->nDataLength = len;
}

int CLbString::Replace(const char* oldText, const char* newText, bool ignoreCase, int count) {
    // count -1 replaces every occurrence; 0 or below -1 replaces none.
    if (count == 0 || count < -1 || !oldText || !*oldText || IsEmpty()) return 0;
    if (!newText) newText = "";
    int replaced = 0;
    try {
        const int oldLen = static_cast<int>(std::strlen(oldText));
        const int newLen = static_cast<int>(std::strlen(newText));
        const int len = GetLength();
        CLbString result;
        int copied = 0;  // text before this position is already in the result
        // Matches are found left to right and never overlap: "aaa" with "aa" becoming "b" gives
        // "ba" and returns 1.
        for (int pos = 0; pos + oldLen <= len && (count == -1 || replaced < count);) {
            if (BytesMatch(m_pszData + pos, oldText, static_cast<size_t>(oldLen), ignoreCase)) {
                result.Append(m_pszData + copied, pos - copied);
                result.Append(newText, newLen);
                pos += oldLen;
                copied = pos;
                ++replaced;
            } else {
                ++pos;
            }
        }
        // With no match, this string and its shared buffer stay untouched.
        if (replaced == 0) return 0;
        result.Append(m_pszData + copied, len - copied);
        *this = result;
    }
    LB_CATCH_ALL(LB_STRING_UNIT)
    return replaced;
}

int CLbString::ReplaceChar(char oldCh, char newCh, bool ignoreCase, int count) {
    // A zero replacement is refused because it would end the C text while nDataLength still
    // counted the bytes after it.
    if (count == 0 || count < -1 || oldCh == 0 || newCh == 0 || oldCh == newCh || IsEmpty()) return 0;
    CopyBeforeWrite();
    int replaced = 0;
    const unsigned char lowerOld = Lower(static_cast<unsigned char>(oldCh));
    for (char* p = m_pszData; *p && (count == -1 || replaced < count); ++p) {
        // With ignoreCase, both 'A' and 'a' become newCh.
        const bool match = ignoreCase ? Lower(static_cast<unsigned char>(*p)) == lowerOld : *p == oldCh;
        if (match) {
            *p = newCh;
            ++replaced;
        }
    }
    return replaced;
}

// ---------------------------------------------------------------------------------------
// Internal buffer operations

char* CLbString::GetBuffer(int n) {
    // Below 1 byte, or when allocation fails, the returned static buffer has room only for its
    // NUL.
    if (n < 1) {
        g_emptyBuffer[0] = 0;
        return g_emptyBuffer;
    }
    // Room for n bytes plus NUL, with the existing text kept. The caller must call ReleaseBuffer
    // afterwards, since the length is not updated here.
    Reserve(n);
    if (!m_pszData) {
        g_emptyBuffer[0] = 0;
        return g_emptyBuffer;
    }
    return m_pszData;
}

void CLbString::ReleaseBuffer(int n) {
    if (!m_pszData) return;
    CLbStringData* d = DataOf(m_pszData);
    const uint32_t room = d->nAllocLength - 1;
    // A negative n measures the text up to its first NUL, bounded by the room; a larger n is
    // clamped, so with capacity 17, ReleaseBuffer(30) keeps 16 bytes.
    uint32_t len = n < 0 ? static_cast<uint32_t>(strnlen(m_pszData, room)) : std::min<uint32_t>(n, room);
    m_pszData[len] = 0;
    // Reallocate fits the block to len and recomputes the length with strlen, so an embedded NUL
    // shortens it further.
    Reallocate(static_cast<int>(len));
}

void CLbString::CopyBeforeWrite() {
    if (!m_pszData) return;
    CLbStringData* d = DataOf(m_pszData);
    // As sole owner the caller is about to change the text, so only the UTF-16 copy is marked
    // stale.
    if (d->nRefs == 1) {
        d->bUTF16Stale = 1;
        return;
    }
    // A shared buffer is copied at the same capacity, and the old one loses this string's
    // reference. If allocation fails, the string ends empty.
    char* own = NewBuffer(d->nAllocLength);
    --d->nRefs;
    if (own) {
        std::memcpy(own, m_pszData, d->nDataLength + 1);
        DataOf(own)->nDataLength = d->nDataLength;
    }
    m_pszData = own;
}

void CLbString::Reserve(int n) {
    // Only grows: a buffer already large enough is kept, and a null string with n 0 stays null.
    if (n < 0) n = 0;
    CopyBeforeWrite();
    const uint32_t capacity = StepCapacity(n);
    if (!m_pszData) {
        if (n > 0) m_pszData = NewBuffer(capacity);
        return;
    }
    if (DataOf(m_pszData)->nAllocLength < capacity) {
        m_pszData = ResizeBuffer(m_pszData, capacity);
        if (!m_pszData) return;
    }
    // The existing text is never cut here; growth beyond it is already zero.
    if (static_cast<uint32_t>(n) >= DataOf(m_pszData)->nDataLength) m_pszData[n] = 0;
}

void CLbString::Reallocate(int n) {
    if (n < 0) n = 0;
    CopyBeforeWrite();
    if (!m_pszData) {
        // A null string gets a fresh buffer of length 0.
        Reserve(n);
        return;
    }
    if (n == 0) {
        Empty();
        return;
    }
    // Fits the capacity to n, which may shrink the block, then cuts the text at n; the length is
    // recomputed with strlen and so stops at any earlier NUL.
    m_pszData = ResizeBuffer(m_pszData, StepCapacity(n));
    if (!m_pszData) return;
    m_pszData[n] = 0;
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(std::strlen(m_pszData));
}

// Counts the byte kept for the NUL; 0 when the string holds no buffer.
int CLbString::GetCapacity() const { return m_pszData ? static_cast<int>(DataOf(m_pszData)->nAllocLength) : 0; }

// Never null: the empty string yields the static header.
const CLbStringData* CLbString::GetData() const { return m_pszData ? DataOf(m_pszData) : &g_emptyData.header; }
