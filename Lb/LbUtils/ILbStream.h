#pragma once
// Byte streams: something bytes are written into and, for some streams, read out of.
// Memory buffers, hashes and ciphers share this interface so they can be stacked.
#include <cstdint>
#include <cstring>

#include "Lb/LbUtils/ILbReference.h"

class ILbStream : public ILbReference {
public:
    // Copies up to `size` bytes into `buffer`; `count` (may be null) gets the number copied.
    virtual bool Read(void* buffer, uint32_t size, uint32_t* count) = 0;
    // Takes `size` bytes from `data`; `count` (may be null) gets the number taken.
    virtual bool Write(const void* data, uint32_t size, uint32_t* count) = 0;
    // Ends the stream: hashes compute their digest, ciphers pad and hand out the last unit.
    virtual void Flush() = 0;
    // Writes a NUL-terminated text without its NUL; all of it must be taken.
    virtual bool WriteString(const char* text) {
        if (text == nullptr || *text == '\0') return true;
        size_t length = std::strlen(text);
        if (length > UINT32_MAX) return false;
        uint32_t written = 0;
        if (!Write(text, static_cast<uint32_t>(length), &written)) return false;
        return written == length;
    }

protected:
    ~ILbStream() = default;
};
