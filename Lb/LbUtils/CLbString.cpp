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
char g_emptyBuffer[1];

inline CLbStringData* DataOf(char* text) { return reinterpret_cast<CLbStringData*>(text) - 1; }

// Text capacity (including the NUL) for n bytes: n rounded up to the step, plus 1.
uint32_t StepCapacity(int n) {
    if (n < 0)
        n = 0;
    const uint32_t un = static_cast<uint32_t>(n);
    const uint32_t step = un <= 64 ? 8 : un <= 256 ? 64 : un <= 1024 ? 256 : 1024;
    return (un + step - 1) / step * step + 1;
}

char* NewBuffer(uint32_t capacity) {
    auto* d = static_cast<CLbStringData*>(LbHeapAlloc(sizeof(CLbStringData) + capacity));
    if (!d)
        return nullptr;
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
    if (!text)
        return;
    CLbStringData* d = DataOf(text);
    if (d->nRefs <= 1) {
        delete[] d->pUTF16;
        void* block = d;
        LbHeapFree(&block);
    } else {
        --d->nRefs;
    }
    text = nullptr;
}

inline bool Inside(const char* p, const char* buffer, uint32_t size) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(buffer);
    return buffer && a >= b && a < b + size;
}

inline unsigned char Lower(unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); }

inline bool BytesMatch(const char* a, const char* b, size_t n, bool ignoreCase) {
    if (!ignoreCase)
        return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline bool InSet(char c, const char* set, bool ignoreCase) {
    for (; *set; ++set) {
        if (*set == c)
            return true;
        if (ignoreCase && Lower(static_cast<unsigned char>(*set)) == Lower(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

size_t Utf16Length(const char16_t* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

inline bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Codec

int LbUtf8DecodeNext(const char** position, char16_t* units) {
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
    const unsigned b0 = p[0];
    if (b0 < 0x80) {
        units[0] = static_cast<char16_t>(b0);
        *position += 1;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && IsContinuation(p[1])) {
        units[0] = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        *position += 2;
        return 1;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && IsContinuation(p[1]) && IsContinuation(p[2])) {
        const unsigned cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            units[0] = static_cast<char16_t>(cp);
            *position += 3;
            return 1;
        }
        // Older builds stored a pair as two 3-byte sequences; read it back as the pair.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[3] == 0xED && IsContinuation(p[4]) && IsContinuation(p[5])) {
            const unsigned low = 0xD000 | ((p[4] & 0x3Fu) << 6) | (p[5] & 0x3Fu);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                units[0] = static_cast<char16_t>(cp);
                units[1] = static_cast<char16_t>(low);
                *position += 6;
                return 2;
            }
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && IsContinuation(p[1]) && IsContinuation(p[2]) && IsContinuation(p[3])) {
        const unsigned cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            *position += 4;
            return 2;
        }
    }
    units[0] = 0xFFFD;
    *position += 1;
    return 1;
}

char16_t LbUtf8DecodeChar(const char** position) {
    char16_t units[2];
    return LbUtf8DecodeNext(position, units) == 2 ? char16_t(0xFFFD) : units[0];
}

void LbUtf8SkipChar(const char** position) {
    char16_t units[2];
    LbUtf8DecodeNext(position, units);
}

void LbUtf16EncodeChar(char16_t unit, char** position) {
    auto* o = reinterpret_cast<unsigned char*>(*position);
    const unsigned u = unit;
    if (u < 0x80) {
        o[0] = static_cast<unsigned char>(u);
        *position += 1;
    } else if (u < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *position += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
        o[0] = 0xEF;
        o[1] = 0xBF;
        o[2] = 0xBD;
        *position += 3;
    } else {
        o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        *position += 3;
    }
}

int LbUtf16EncodeNext(const char16_t* units, char** position) {
    if (IsHighSurrogate(units[0]) && IsLowSurrogate(units[1])) {
        const unsigned cp = 0x10000 + ((units[0] - 0xD800u) << 10) + (units[1] - 0xDC00u);
        auto* o = reinterpret_cast<unsigned char*>(*position);
        o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *position += 4;
        return 2;
    }
    LbUtf16EncodeChar(units[0], position);
    return 1;
}

int LbUtf8CountUnits(const char* text) {
    if (!text)
        return 0;
    int count = 0;
    char16_t units[2];
    while (*text)
        count += LbUtf8DecodeNext(&text, units);
    return count;
}

char16_t* LbUtf8ToUtf16(const char* text) {
    if (!text || !*text)
        return nullptr;
    try {
        // Never more units than bytes: 4 bytes give 2 units, 6 (stored pair) give 2.
        char16_t* out = new char16_t[std::strlen(text) + 1];
        size_t n = 0;
        while (*text)
            n += LbUtf8DecodeNext(&text, out + n);
        out[n] = 0;
        return out;
    } LB_CATCH_ALL(LB_STRING_UNIT)
    return nullptr;
}

char* LbUtf16ToUtf8(const char16_t* text) {
    if (!text)
        return nullptr;
    try {
        // At most 3 bytes per unit: a pair takes 4 bytes for 2 units.
        char* out = new char[3 * Utf16Length(text) + 1];
        char* o = out;
        for (size_t i = 0; text[i];)
            i += LbUtf16EncodeNext(text + i, &o);
        *o = 0;
        return out;
    } LB_CATCH_ALL(LB_STRING_UNIT)
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Construction and assignment

CLbString::CLbString() : m_pszData(nullptr) {}

CLbString::CLbString(const char* text) : m_pszData(nullptr) { Assign(text); }

CLbString::CLbString(const char16_t* text) : m_pszData(nullptr) { Assign(text); }

CLbString::CLbString(const CLbString& other) : m_pszData(other.m_pszData) {
    if (m_pszData)
        ++DataOf(m_pszData)->nRefs;
}

CLbString::CLbString(CLbString&& other) noexcept : m_pszData(other.m_pszData) { other.m_pszData = nullptr; }

CLbString::CLbString(char ch, int count) : m_pszData(nullptr) {
    if (count < 1 || ch == 0)
        return;
    Reserve(count);
    if (!m_pszData)
        return;
    std::memset(m_pszData, ch, count);
    m_pszData[count] = 0;
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(count);
}

CLbString::CLbString(char16_t ch, int count) : m_pszData(nullptr) {
    if (count < 1 || ch == 0)
        return;
    try {
        std::u16string units(static_cast<size_t>(count), ch);
        Assign(units.c_str());
    } LB_CATCH_ALL(LB_STRING_UNIT)
}

CLbString::CLbString(int value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(unsigned long value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(unsigned long long value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(double value) : m_pszData(nullptr) { Assign(value); }
CLbString::CLbString(const GUID& guid) : m_pszData(nullptr) { FormatGUID(guid); }

CLbString::~CLbString() { ReleaseText(m_pszData); }

CLbString& CLbString::operator=(const CLbString& other) {
    if (other.m_pszData == m_pszData)
        return *this;
    char* shared = other.m_pszData;
    if (shared)
        ++DataOf(shared)->nRefs;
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
    if (!text || !*text) {
        Empty();
        return;
    }
    if (m_pszData && Inside(text, m_pszData, DataOf(m_pszData)->nAllocLength)) {
        CLbString copy(text);  // the source lives in our own buffer
        *this = copy;
        return;
    }
    if (m_pszData && DataOf(m_pszData)->nRefs != 1)
        Empty();  // a shared buffer would be copied only to be overwritten
    const size_t len = std::strlen(text);
    if (len > INT_MAX / 2) {
        Empty();
        return;
    }
    Reserve(static_cast<int>(len));
    if (!m_pszData)
        return;
    std::memcpy(m_pszData, text, len + 1);
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(len);
}

void CLbString::Assign(const char16_t* text) {
    if (!text) {
        Empty();
        return;
    }
    char* utf8 = LbUtf16ToUtf8(text);
    Assign(utf8);
    delete[] utf8;
}

void CLbString::Assign(char ch) {
    const char text[2] = {ch, 0};
    Assign(text);
}

void CLbString::Assign(char16_t ch) {
    const char16_t text[2] = {ch, 0};
    Assign(text);
}

void CLbString::Assign(int value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    Assign(text);
}

void CLbString::Assign(unsigned long value) {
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
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  unsigned(g.Data2), unsigned(g.Data3), unsigned(g.Data4[0]), unsigned(g.Data4[1]),
                  unsigned(g.Data4[2]), unsigned(g.Data4[3]), unsigned(g.Data4[4]), unsigned(g.Data4[5]),
                  unsigned(g.Data4[6]), unsigned(g.Data4[7]));
    Assign(text);
}

void CLbString::Empty() { ReleaseText(m_pszData); }

// ---------------------------------------------------------------------------------------
// Reading

int CLbString::GetLength() const { return m_pszData ? static_cast<int>(DataOf(m_pszData)->nDataLength) : 0; }

const char* CLbString::GetUTF8() const { return m_pszData ? m_pszData : g_emptyData.text; }

const char16_t* CLbString::GetUTF16() const {
    if (!m_pszData)
        return g_emptyUTF16;
    CLbStringData* d = DataOf(m_pszData);
    if (d->bUTF16Stale) {
        delete[] d->pUTF16;
        d->pUTF16 = LbUtf8ToUtf16(m_pszData);
        if (!d->pUTF16)
            return g_emptyUTF16;
        d->bUTF16Stale = 0;
    }
    return d->pUTF16;
}

const char16_t* CLbString::GetCachedUTF16() const {
    if (!m_pszData)
        return nullptr;
    const CLbStringData* d = DataOf(m_pszData);
    return d->bUTF16Stale ? nullptr : d->pUTF16;
}

int CLbString::GetCharCount() const {
    // A stale copy describes an older text, so only a current one is trusted.
    if (const char16_t* cached = GetCachedUTF16())
        return static_cast<int>(Utf16Length(cached));
    return LbUtf8CountUnits(GetUTF8());
}

char& CLbString::operator[](int index) {
    // Out-of-range writes land in a per-thread spare byte instead of the text.
    thread_local char spare;
    if (index < 0)
        index = 0;
    if (index >= GetLength()) {
        spare = 0;
        return spare;
    }
    CopyBeforeWrite();
    return m_pszData[index];
}

char CLbString::GetAt(int index) const {
    if (index < 0 || index >= GetLength())
        return 0;
    return m_pszData[index];
}

// ---------------------------------------------------------------------------------------
// Combining

CLbString& CLbString::Append(const char* data, int length) {
    if (!data || length <= 0)
        return *this;
    if (m_pszData && Inside(data, m_pszData, DataOf(m_pszData)->nAllocLength)) {
        // Appending from our own buffer: take a copy before the buffer can move.
        void* copy = LbHeapAlloc(static_cast<size_t>(length));
        if (!copy)
            return *this;
        std::memcpy(copy, data, static_cast<size_t>(length));
        Append(static_cast<const char*>(copy), length);
        LbHeapFree(&copy);
        return *this;
    }
    const int len = GetLength();
    if (length > INT_MAX / 2 - len)
        return *this;
    Reserve(len + length);
    if (!m_pszData)
        return *this;
    std::memcpy(m_pszData + len, data, static_cast<size_t>(length));
    m_pszData[len + length] = 0;
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(len + length);
    return *this;
}

CLbString& CLbString::operator+=(const CLbString& other) {
    if (other.IsEmpty())
        return *this;
    if (IsEmpty()) {
        *this = other;
        return *this;
    }
    return Append(other.m_pszData, other.GetLength());
}

CLbString& CLbString::operator+=(const char* text) { return *this += CLbString(text); }
CLbString& CLbString::operator+=(const char16_t* text) { return *this += CLbString(text); }
CLbString& CLbString::operator+=(char ch) { return *this += CLbString(ch, 1); }
CLbString& CLbString::operator+=(char16_t ch) { return *this += CLbString(ch, 1); }
CLbString& CLbString::operator+=(int value) { return *this += CLbString(value); }
CLbString& CLbString::operator+=(unsigned long value) { return *this += CLbString(value); }
CLbString& CLbString::operator+=(double value) { return *this += CLbString(value); }

CLbString operator+(const CLbString& a, const CLbString& b) {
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
    if (ignoreCase)
        return strcasecmp(a, b);
    for (;; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

int CLbString::Find(int start, const char* text, bool ignoreCase, bool forward) const {
    if (start < 0 && start != -2)
        return -1;
    const int len = GetLength();
    if (!text || !*text || len == 0)
        return -1;
    const size_t tlenSize = std::strlen(text);
    if (tlenSize > static_cast<size_t>(len))
        return -1;
    const int tlen = static_cast<int>(tlenSize);
    if (start > len)
        start = len;
    if (forward) {
        for (int pos = start == -2 ? 0 : start; pos + tlen <= len; ++pos)
            if (BytesMatch(m_pszData + pos, text, tlenSize, ignoreCase))
                return pos;
    } else {
        int pos = start == -2 ? len - tlen : start;
        if (pos > len - tlen)
            pos = len - tlen;
        for (; pos >= 0; --pos)
            if (BytesMatch(m_pszData + pos, text, tlenSize, ignoreCase))
                return pos;
    }
    return -1;
}

int CLbString::Find(int start, char ch, bool ignoreCase, bool forward) const {
    const char text[2] = {ch, 0};
    return Find(start, text, ignoreCase, forward);
}

// ---------------------------------------------------------------------------------------
// Parts of the text

CLbString CLbString::Mid(int start, int count) const {
    const int len = GetLength();
    if (start < 0)
        start = 0;
    if (count == 0 || count < -1 || start >= len)
        return CLbString();
    if (count == -1 || count > len - start)
        count = len - start;
    if (start == 0 && count == len)
        return *this;
    CLbString part;
    part.Append(m_pszData + start, count);
    return part;
}

CLbString CLbString::Left(int count) const { return Mid(0, count < 0 ? 0 : count); }

CLbString CLbString::Right(int count) const {
    const int len = GetLength();
    if (count <= 0)
        return CLbString();
    if (count >= len)
        return *this;
    return Mid(len - count, -1);
}

CLbString CLbString::MidChars(int start, int count) const {
    CLbString part;
    try {
        const char16_t* units = GetCachedUTF16();
        char16_t* temporary = nullptr;
        if (!units && m_pszData)
            units = temporary = LbUtf8ToUtf16(m_pszData);
        const int total = units ? static_cast<int>(Utf16Length(units)) : 0;
        if (start < 0)
            start = 0;
        if (count != 0 && count >= -1 && start < total) {
            if (count == -1 || count > total - start)
                count = total - start;
            char* out = part.GetBuffer(3 * count);
            char* o = out;
            const int end = start + count;
            for (int i = start; i < end && units[i];) {
                // A pair cut by the range end is written as U+FFFD.
                if (i + 1 < end)
                    i += LbUtf16EncodeNext(units + i, &o);
                else
                    LbUtf16EncodeChar(units[i++], &o);
            }
            *o = 0;
            part.ReleaseBuffer(static_cast<int>(o - out));
        }
        delete[] temporary;
    } LB_CATCH_ALL(LB_STRING_UNIT)
    return part;
}

CLbString CLbString::RightChars(int count) const {
    if (count <= 0)
        return CLbString();
    const int total = GetCharCount();
    if (count >= total)
        return *this;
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
        const int k = LbUtf8DecodeNext(&next, scratch);
        if (units + k > n)
            break;
        units += k;
        pos = next;
    }
    if (*pos)
        Truncate(static_cast<int>(pos - text));
}

void CLbString::Truncate(int n) {
    if (n < 0)
        n = GetLength();
    Reallocate(n);
}

// ---------------------------------------------------------------------------------------
// Changing in place

void CLbString::MakeUpper() {
    if (!m_pszData)
        return;
    CopyBeforeWrite();
    for (char* p = m_pszData; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

void CLbString::MakeLower() {
    if (!m_pszData)
        return;
    CopyBeforeWrite();
    for (char* p = m_pszData; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

void CLbString::TrimLeft(const char* set, bool ignoreCase) {
    if (!set || !m_pszData)
        return;
    CopyBeforeWrite();
    CLbStringData* d = DataOf(m_pszData);
    uint32_t skip = 0;
    while (skip < d->nDataLength && InSet(m_pszData[skip], set, ignoreCase))
        ++skip;
    if (skip == 0)
        return;
    std::memmove(m_pszData, m_pszData + skip, d->nDataLength - skip + 1);
    d->nDataLength -= skip;
}

void CLbString::TrimRight(const char* set, bool ignoreCase) {
    if (!set || !m_pszData)
        return;
    CopyBeforeWrite();
    CLbStringData* d = DataOf(m_pszData);
    uint32_t len = d->nDataLength;
    while (len > 0 && InSet(m_pszData[len - 1], set, ignoreCase))
        --len;
    m_pszData[len] = 0;
    d->nDataLength = len;
}

int CLbString::Replace(const char* oldText, const char* newText, bool ignoreCase, int count) {
    if (count == 0 || count < -1 || !oldText || !*oldText || IsEmpty())
        return 0;
    if (!newText)
        newText = "";
    int replaced = 0;
    try {
        const int oldLen = static_cast<int>(std::strlen(oldText));
        const int newLen = static_cast<int>(std::strlen(newText));
        const int len = GetLength();
        CLbString result;
        int copied = 0;  // text before this position is already in the result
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
        if (replaced == 0)
            return 0;
        result.Append(m_pszData + copied, len - copied);
        *this = result;
    } LB_CATCH_ALL(LB_STRING_UNIT)
    return replaced;
}

int CLbString::ReplaceChar(char oldCh, char newCh, bool ignoreCase, int count) {
    if (count == 0 || count < -1 || oldCh == 0 || newCh == 0 || oldCh == newCh || IsEmpty())
        return 0;
    CopyBeforeWrite();
    int replaced = 0;
    const unsigned char lowerOld = Lower(static_cast<unsigned char>(oldCh));
    for (char* p = m_pszData; *p && (count == -1 || replaced < count); ++p) {
        const bool match = ignoreCase ? Lower(static_cast<unsigned char>(*p)) == lowerOld : *p == oldCh;
        if (match) {
            *p = newCh;
            ++replaced;
        }
    }
    return replaced;
}

// ---------------------------------------------------------------------------------------
// Formatting

namespace {

enum class ArgKind { None, Int, Long, LongLong, SizeT, Double, LongDouble, Pointer, WideChar };

// One conversion directive after its '%'.
struct FormatSpec {
    bool wide = false;     // 'l'/'L' or 'S' without 'h'
    bool narrow = false;   // 'h'
    bool i64 = false;      // "I64"
    bool hasPrecision = false;
    bool starWidth = false, starPrecision = false;
    int64_t width = 0, precision = 0;
    int flagsAdd = 0;
    char sizeKind = 0;     // 'H' hh, 'h', 'l', 'q' ll, 'L', 'j', 'z', 't'
    char conversion = 0;
    const char* sizeBegin = nullptr;  // position of the size prefix in the format
    const char* end = nullptr;        // one past the conversion character
};

void ParseSpec(const char* p, FormatSpec& s) {
    for (;; ++p) {
        if (*p == '+' || *p == ' ')
            s.flagsAdd += 1;
        else if (*p == '#')
            s.flagsAdd += 2;
        else if (*p != '-' && *p != '0' && *p != '\'')
            break;
    }
    if (*p == '*') {
        s.starWidth = true;
        ++p;
    } else {
        for (; *p >= '0' && *p <= '9'; ++p)
            s.width = std::min<int64_t>(s.width * 10 + (*p - '0'), INT_MAX);
    }
    if (*p == '.') {
        s.hasPrecision = true;
        ++p;
        if (*p == '*') {
            s.starPrecision = true;
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p)
                s.precision = std::min<int64_t>(s.precision * 10 + (*p - '0'), INT_MAX);
        }
    }
    s.sizeBegin = p;
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        s.i64 = true;
        s.sizeKind = 'q';
        p += 3;
    } else if (p[0] == 'h' && p[1] == 'h') {
        s.sizeKind = 'H';
        s.narrow = true;
        p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
        s.sizeKind = 'q';
        s.wide = true;
        p += 2;
    } else if (*p == 'h') {
        s.sizeKind = 'h';
        s.narrow = true;
        ++p;
    } else if (*p == 'l' || *p == 'L') {
        s.sizeKind = *p;
        s.wide = true;
        ++p;
    } else if (*p == 'q' || *p == 'j' || *p == 'z' || *p == 'Z' || *p == 't') {
        s.sizeKind = *p == 'Z' ? 'z' : *p;
        ++p;
    }
    s.conversion = *p;
    s.end = *p ? p + 1 : p;
}

int64_t WideLength(const wchar_t* s, bool bounded, int64_t precision) {
    if (!bounded)
        return static_cast<int64_t>(std::wcslen(s));
    int64_t n = 0;
    while (n < precision && s[n])
        ++n;
    return n;
}

// The format with every "I64" size prefix written the C library's way ("ll").
std::string TranslateFormat(const char* format) {
    std::string out;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        FormatSpec s;
        ParseSpec(p + 1, s);
        if (s.i64) {
            out.append(p, s.sizeBegin);
            out += "ll";
            out.append(s.sizeBegin + 3, s.end);
        } else {
            out.append(p, s.end);
        }
        p = s.end;
    }
    return out;
}

}  // namespace

int CLbString::EstimateFormatLength(const char* format, va_list args) {
    if (!format)
        return 0;
    va_list ap;
    va_copy(ap, args);
    int64_t total = 0;
    for (const char* p = format; *p && total < INT_MAX / 2;) {
        if (*p != '%') {
            ++total;
            ++p;
            continue;
        }
        FormatSpec s;
        ParseSpec(p + 1, s);
        total += (s.end - p) + s.flagsAdd;
        p = s.end;
        if (s.starWidth) {
            int w = va_arg(ap, int);
            s.width = w < 0 ? -static_cast<int64_t>(w) : w;
        }
        total += s.width;
        if (s.starPrecision) {
            int pr = va_arg(ap, int);
            s.precision = pr < 0 ? 0 : pr;
            s.hasPrecision = pr >= 0;
        }
        total += s.precision;
        switch (s.conversion) {
        case 'c':
        case 'C':
            (s.conversion == 'C' || s.wide) ? (void)va_arg(ap, wint_t) : (void)va_arg(ap, int);
            total += 1;
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            s.sizeKind == 'L' ? (void)va_arg(ap, long double) : (void)va_arg(ap, double);
            total += 500;
            break;
        case 's':
        case 'S': {
            const bool wide = (s.conversion == 'S' && !s.narrow) || (s.conversion == 's' && s.wide);
            const void* str = va_arg(ap, const void*);
            if (!str)
                total += 6;
            else if (wide)
                total += WideLength(static_cast<const wchar_t*>(str), s.hasPrecision, s.precision);
            else  // bounded by the precision: the text need not be NUL-terminated then
                total += s.hasPrecision ? static_cast<int64_t>(strnlen(static_cast<const char*>(str), s.precision))
                                        : static_cast<int64_t>(std::strlen(static_cast<const char*>(str)));
            break;
        }
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            switch (s.sizeKind) {
            case 'q': (void)va_arg(ap, long long); break;
            case 'l': (void)va_arg(ap, long); break;
            case 'j': case 'z': case 't': (void)va_arg(ap, size_t); break;
            default: (void)va_arg(ap, int); break;
            }
            total += 40;
            break;
        case 'n':
        case 'p':
            (void)va_arg(ap, void*);
            if (s.conversion == 'p')
                total += 20;
            break;
        default:
            break;
        }
    }
    va_end(ap);
    return static_cast<int>(std::min<int64_t>(total, INT_MAX / 2));
}

void CLbString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CLbString::FormatV(const char* format, va_list args) {
    if (!format)
        return;
    try {
        // Printed into a separate string, so the format may be this string's own text.
        const bool translate = std::strstr(format, "I64") != nullptr;
        std::string translated;
        if (translate)
            translated = TranslateFormat(format);
        const char* fmt = translate ? translated.c_str() : format;

        int room = EstimateFormatLength(format, args);
        if (room < 1)
            room = 1;
        CLbString result;
        char* buffer = result.GetBuffer(room);
        if (!result.m_pszData) {
            Empty();
            return;
        }
        va_list ap;
        va_copy(ap, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int written = std::vsnprintf(buffer, static_cast<size_t>(room) + 1, fmt, ap);
        va_end(ap);
        if (written > room && written < INT_MAX / 2) {
            // The estimate was short (long double, wide text): print again with the real size.
            buffer = result.GetBuffer(written);
            if (result.m_pszData) {
                va_copy(ap, args);
                std::vsnprintf(buffer, static_cast<size_t>(written) + 1, fmt, ap);
                va_end(ap);
            }
        }
#pragma GCC diagnostic pop
        if (written < 0 || !result.m_pszData) {
            Empty();
            return;
        }
        result.ReleaseBuffer(-1);
        *this = result;
    } LB_CATCH_ALL(LB_STRING_UNIT)
}

char* CLbString::GetBuffer(int n) {
    if (n < 1) {
        g_emptyBuffer[0] = 0;
        return g_emptyBuffer;
    }
    Reserve(n);
    if (!m_pszData) {
        g_emptyBuffer[0] = 0;
        return g_emptyBuffer;
    }
    return m_pszData;
}

void CLbString::ReleaseBuffer(int n) {
    if (!m_pszData)
        return;
    CLbStringData* d = DataOf(m_pszData);
    const uint32_t room = d->nAllocLength - 1;
    uint32_t len = n < 0 ? static_cast<uint32_t>(strnlen(m_pszData, room)) : std::min<uint32_t>(n, room);
    m_pszData[len] = 0;
    Reallocate(static_cast<int>(len));
}

// ---------------------------------------------------------------------------------------
// Resources and system texts

CLbString CLbString::LoadString(CLbModuleBase* module, void* /*instance*/, uint32_t id, bool* found) {
    // No string resources on this platform: the module's message table holds the texts.
    if (found)
        *found = false;
    CLbString text;
    try {
        if (module && module->FindMessageText(id, &text)) {
            if (found)
                *found = true;
        } else {
            text.Empty();
        }
    } LB_CATCH_ALL(LB_STRING_UNIT)
    return text;
}

namespace {

struct STWin32Errno {
    uint32_t win32;
    int err;
};

// The Windows codes the program reports, with the nearest system error.
constexpr STWin32Errno kWin32Errno[] = {
    {0, 0},           {1, ENOSYS},        {2, ENOENT},         {3, ENOENT},         {4, EMFILE},
    {5, EACCES},      {6, EBADF},         {8, ENOMEM},         {12, EACCES},        {13, EINVAL},
    {14, ENOMEM},     {15, ENODEV},       {16, EBUSY},         {17, EXDEV},         {19, EROFS},
    {21, EAGAIN},     {32, EBUSY},        {33, EBUSY},         {38, ENODATA},       {39, ENOSPC},
    {50, ENOTSUP},    {53, ENOENT},       {80, EEXIST},        {87, EINVAL},        {109, EPIPE},
    {110, EIO},       {112, ENOSPC},      {122, ENOBUFS},      {123, EINVAL},       {145, ENOTEMPTY},
    {161, EINVAL},    {183, EEXIST},      {206, ENAMETOOLONG}, {232, EPIPE},        {258, ETIMEDOUT},
    {267, ENOTDIR},   {995, ECANCELED},   {1460, ETIMEDOUT},
    {10004, EINTR},   {10009, EBADF},     {10013, EACCES},     {10014, EFAULT},     {10022, EINVAL},
    {10024, EMFILE},  {10035, EWOULDBLOCK}, {10036, EINPROGRESS}, {10037, EALREADY}, {10038, ENOTSOCK},
    {10039, EDESTADDRREQ}, {10040, EMSGSIZE}, {10041, EPROTOTYPE}, {10042, ENOPROTOOPT},
    {10043, EPROTONOSUPPORT}, {10045, EOPNOTSUPP}, {10047, EAFNOSUPPORT}, {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL}, {10050, ENETDOWN}, {10051, ENETUNREACH}, {10052, ENETRESET},
    {10053, ECONNABORTED}, {10054, ECONNRESET}, {10055, ENOBUFS}, {10056, EISCONN}, {10057, ENOTCONN},
    {10058, ESHUTDOWN}, {10060, ETIMEDOUT}, {10061, ECONNREFUSED}, {10063, ENAMETOOLONG},
    {10064, EHOSTDOWN}, {10065, EHOSTUNREACH},
};

}  // namespace

CLbString CLbString::FormatSystemMessage(uint32_t code) {
    CLbString text;
    for (const STWin32Errno& e : kWin32Errno) {
        if (e.win32 != code)
            continue;
        char buffer[256];
        const char* message = strerror_r(e.err, buffer, sizeof(buffer));
        if (message && *message) {
            text = message;
            text += "\r\n";  // the system texts end with a line break
        }
        break;
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// Internal buffer operations

void CLbString::CopyBeforeWrite() {
    if (!m_pszData)
        return;
    CLbStringData* d = DataOf(m_pszData);
    if (d->nRefs == 1) {
        d->bUTF16Stale = 1;
        return;
    }
    char* own = NewBuffer(d->nAllocLength);
    --d->nRefs;
    if (own) {
        std::memcpy(own, m_pszData, d->nDataLength + 1);
        DataOf(own)->nDataLength = d->nDataLength;
    }
    m_pszData = own;
}

void CLbString::Reserve(int n) {
    if (n < 0)
        n = 0;
    CopyBeforeWrite();
    const uint32_t capacity = StepCapacity(n);
    if (!m_pszData) {
        if (n > 0)
            m_pszData = NewBuffer(capacity);
        return;
    }
    if (DataOf(m_pszData)->nAllocLength < capacity) {
        m_pszData = ResizeBuffer(m_pszData, capacity);
        if (!m_pszData)
            return;
    }
    // The existing text is never cut here; growth beyond it is already zero.
    if (static_cast<uint32_t>(n) >= DataOf(m_pszData)->nDataLength)
        m_pszData[n] = 0;
}

void CLbString::Reallocate(int n) {
    if (n < 0)
        n = 0;
    CopyBeforeWrite();
    if (!m_pszData) {
        Reserve(n);
        return;
    }
    if (n == 0) {
        Empty();
        return;
    }
    m_pszData = ResizeBuffer(m_pszData, StepCapacity(n));
    if (!m_pszData)
        return;
    m_pszData[n] = 0;
    DataOf(m_pszData)->nDataLength = static_cast<uint32_t>(std::strlen(m_pszData));
}

int CLbString::GetCapacity() const { return m_pszData ? static_cast<int>(DataOf(m_pszData)->nAllocLength) : 0; }

const CLbStringData* CLbString::GetData() const { return m_pszData ? DataOf(m_pszData) : &g_emptyData.header; }
