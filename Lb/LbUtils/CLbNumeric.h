#pragma once
// Text-to-number parser for settings values, header fields, ports and GUID texts.
// Every parse reads the text from its start and writes its result only on success,
// except ParseUInt64 and ParseGUID, which zero their result on failure.
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"

class CLbNumeric {
public:
    explicit CLbNumeric(const CLbString& text);
    explicit CLbNumeric(const char* text) : CLbNumeric(CLbString(text)) {}
    virtual ~CLbNumeric();

    // Strict: no whitespace around the number. Radix: 0 = detect ("0x" at the very start), 10 or 16.
    void SetStrict(bool strict) { m_bStrict = strict; }
    void SetRadix(uint32_t radix) { m_dwRadix = radix; }

    bool ParseInt32(int32_t* out) const;
    bool ParseUInt32(uint32_t* out) const;
    bool ParseUInt32(unsigned long* out) const;
    bool ParseUInt16(uint16_t* out) const;
    bool ParseUInt64(uint64_t* out) const;  // decimal only; fails (result 0) past 2^64 - 1
    bool ParseFloat(float* out) const;      // always true; a text that is no number gives 0
    bool ParseDouble(double* out) const;    // always true; a text that is no number gives 0
    bool ParseGUID(GUID* out) const;

private:
    // Unsigned digits with the optional hex prefix, shared by the three fixed-width parses.
    bool ParseUnsigned(uint64_t maximum, uint64_t* out) const;

    CLbString m_strText;
    bool m_bStrict;
    uint32_t m_dwRadix;
};
