#pragma once
// The one string class of the program: UTF-8 text in a shared copy-on-write buffer,
// with a cached UTF-16 (char16_t) copy made on demand. Lengths are in bytes.
#include <cstdarg>
#include <cstdint>

#include "Lb/LbUtils/LbTypes.h"

class CLbModuleBase;

struct CLbStringData {
    uint32_t nRefs;         // strings sharing this buffer
    uint32_t nAllocLength;  // capacity including the NUL
    uint32_t nDataLength;   // text bytes without the NUL
    uint32_t bUTF16Stale;   // 1 when the UTF-16 copy must be rebuilt
    char16_t* pUTF16;       // cached UTF-16 copy or null
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

class CLbString {
public:
    CLbString();
    CLbString(const char* text);
    CLbString(const char16_t* text);
    CLbString(const CLbString& other);
    CLbString(CLbString&& other) noexcept;
    CLbString(char ch, int count);
    CLbString(char16_t ch, int count);
    explicit CLbString(int value);
    explicit CLbString(unsigned long value);
    explicit CLbString(unsigned int value) : CLbString(static_cast<unsigned long>(value)) {}
    explicit CLbString(unsigned long long value);
    explicit CLbString(double value);
    explicit CLbString(const GUID& guid);
    ~CLbString();

    CLbString& operator=(const CLbString& other);
    CLbString& operator=(CLbString&& other) noexcept;
    CLbString& operator=(const char* text) {
        Assign(text);
        return *this;
    }
    CLbString& operator=(const char16_t* text) {
        Assign(text);
        return *this;
    }

    void Assign(const char* text);
    void Assign(const char16_t* text);
    void Assign(char ch);
    void Assign(char16_t ch);
    void Assign(int value);
    void Assign(unsigned long value);
    void Assign(unsigned long long value);
    void Assign(double value);
    void FormatGUID(const GUID& guid);
    void Empty();

    // Reading
    int GetLength() const;
    bool IsEmpty() const { return GetLength() == 0; }
    const char* GetUTF8() const;
    operator const char*() const { return GetUTF8(); }
    const char16_t* GetUTF16() const;
    const char16_t* GetCachedUTF16() const;
    int GetCharCount() const;
    char& operator[](int index);
    char GetAt(int index) const;  // 0 outside the text

    // Combining
    CLbString& operator+=(const CLbString& other);
    CLbString& operator+=(const char* text);
    CLbString& operator+=(const char16_t* text);
    CLbString& operator+=(char ch);
    CLbString& operator+=(char16_t ch);
    CLbString& operator+=(int value);
    CLbString& operator+=(unsigned long value);
    CLbString& operator+=(double value);
    CLbString& Append(const CLbString& other) { return *this += other; }
    CLbString& Append(const char* data, int length);  // raw bytes (no NUL inside)

    // Comparing and searching
    int Compare(const CLbString& other, bool ignoreCase = false) const;
    int Compare(const char* text, bool ignoreCase = false) const;
    bool operator==(const CLbString& other) const { return Compare(other) == 0; }
    bool operator!=(const CLbString& other) const { return Compare(other) != 0; }
    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator!=(const char* text) const { return Compare(text) != 0; }
    bool operator<(const CLbString& other) const { return Compare(other) < 0; }
    int Find(int start, const char* text, bool ignoreCase = false, bool forward = true) const;
    int Find(int start, char ch, bool ignoreCase = false, bool forward = true) const;

    // Parts of the text
    CLbString Mid(int start, int count = -1) const;
    CLbString Left(int count) const;
    CLbString Right(int count) const;
    CLbString MidChars(int start, int count = -1) const;
    CLbString RightChars(int count) const;
    void TruncateChars(int n);
    void Truncate(int n);

    // Changing in place
    void MakeUpper();
    void MakeLower();
    void TrimLeft(const char* set = " \t\r\n", bool ignoreCase = false);
    void TrimRight(const char* set = " \t\r\n", bool ignoreCase = false);
    void Trim(const char* set = " \t\r\n", bool ignoreCase = false) {
        TrimRight(set, ignoreCase);
        TrimLeft(set, ignoreCase);
    }
    int Replace(const char* oldText, const char* newText, bool ignoreCase = false, int count = -1);
    int Remove(const char* text, bool ignoreCase = false, int count = -1) {
        return Replace(text, "", ignoreCase, count);
    }
    int ReplaceChar(char oldCh, char newCh, bool ignoreCase = false, int count = -1);

    // Formatting
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    // Bytes reserved before printing: every format character counts 1 and each conversion
    // adds its estimate ("%s" of a null string 6, numbers 40, floating point 500, ...).
    // "%I64" marks a 64-bit integer (printed as "%ll"). The print never overruns: a longer
    // result is printed again into a larger buffer.
    static int EstimateFormatLength(const char* format, va_list args);
    char* GetBuffer(int n);
    void ReleaseBuffer(int n = -1);

    // Resources and system texts
    static CLbString LoadString(CLbModuleBase* module, void* instance, uint32_t id, bool* found);
    static CLbString FormatSystemMessage(uint32_t code);

    // Internal buffer operations (exposed for tests)
    void CopyBeforeWrite();
    void Reserve(int n);
    void Reallocate(int n);
    int GetCapacity() const;  // capacity including the NUL, 0 without a buffer
    const CLbStringData* GetData() const;

private:
    char* m_pszData;  // first text byte inside the shared buffer, or null
};

CLbString operator+(const CLbString& a, const CLbString& b);
CLbString operator+(const CLbString& a, const char* b);
CLbString operator+(const CLbString& a, const char16_t* b);
CLbString operator+(const char* a, const CLbString& b);
CLbString operator+(const CLbString& a, unsigned long b);
bool operator==(const char* a, const CLbString& b);
bool operator!=(const char* a, const CLbString& b);

// Codec between UTF-8 and UTF-16 (buffers released with delete[]).
// Encoding writes valid UTF-8: a surrogate pair becomes one 4-byte sequence and a lone
// surrogate U+FFFD. Decoding turns a 4-byte sequence into a surrogate pair; a byte that does
// not start a valid sequence (stray continuation, bad lead, truncated or overlong sequence)
// gives U+FFFD and consumes that one byte. A pair that was stored as two 3-byte sequences
// is read back as the pair.
char16_t* LbUtf8ToUtf16(const char* text);  // null or empty text gives null
char* LbUtf16ToUtf8(const char16_t* text);  // null gives null; empty gives an empty buffer
// One UTF-16 unit; a character above U+FFFF (which needs two units) gives U+FFFD.
char16_t LbUtf8DecodeChar(const char** position);
// Decodes one character into units[0..1]; returns the number of units written (1 or 2).
int LbUtf8DecodeNext(const char** position, char16_t* units);
void LbUtf8SkipChar(const char** position);
// One unit: 1 to 3 bytes; a surrogate on its own is written as U+FFFD.
void LbUtf16EncodeChar(char16_t unit, char** position);
// Encodes the character starting at units (a surrogate pair when units[0..1] form one);
// returns the number of units consumed (1 or 2).
int LbUtf16EncodeNext(const char16_t* units, char** position);
// Number of UTF-16 units the UTF-8 text decodes into.
int LbUtf8CountUnits(const char* text);
