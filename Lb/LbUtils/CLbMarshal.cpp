/*
 * Encodes message fields at a moving cursor, with integers and GUIDs written byte-reversed, and
 * builds and splits the frames that carry them. LbMarshalEncode sizes the payload (magic,
 * sequence, body) from GetSize, lets the message write it, checks the cursor landed exactly at its
 * end, then puts an 8-byte header in front or enciphers the payload behind a 16-byte header. A
 * reader calls LbMarshalParseHeader until a whole frame is in, LbMarshalDecode for an enciphered
 * one, LbMarshalParsePayload, then LbMarshalUnmarshal.
 */
#include "Lb/LbUtils/CLbMarshal.h"

#include <cstring>
#include <new>

#include "Lb/LbUtils/CLbAES.h"
#include "Lb/LbUtils/CLbDES.h"
#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/CLbMemoryStream.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

#define LB_MARSHAL_UNIT LB_UNIT_PATH_UTILS("CLbMarshal.cpp")

namespace {

void PutBE32(uint8_t* p, uint32_t value) { LbReverseMemCopy(p, &value, 4); }

uint32_t GetBE32(const uint8_t* p) {
    uint32_t value = 0;
    LbReverseMemCopy(&value, p, 4);
    return value;
}

void ReportBadFrame(const char* description) { LbErrorStackPush(true, uint32_t(E_FAIL), description, 1, nullptr); }

// Runs `size` bytes through a cipher stacked on a memory stream; the stream gets the result.
bool Encipher(uint32_t method, const char* keyText, const uint8_t* data, uint32_t size, CLbMemoryStream* out) {
    uint32_t written = 0;
    bool ok = false;
    if (method == LB_MARSHAL_METHOD_DES) {
        CLbDES des;
        if (!des.SetEncryptKey(keyText, out, 3, 3)) return false;
        ok = des.Write(data, size, &written) && written == size;
        des.Flush();
    } else {
        CLbAES aes;
        // Every method other than DES takes this branch; 3 gives 128 key bits, 4 gives 192 and
        // anything else 256, the callers here passing only 3 to 5.
        uint32_t bits = method == LB_MARSHAL_METHOD_AES128 ? 128 : method == LB_MARSHAL_METHOD_AES192 ? 192 : 256;
        if (!aes.SetEncryptKey(keyText, out, bits)) return false;
        ok = aes.Write(data, size, &written) && written == size;
        aes.Flush();
    }
    return ok;
}

bool Decipher(uint32_t method, const char* keyText, CLbMemoryStream* in, uint8_t* out, uint32_t size) {
    uint32_t got = 0;
    bool ok = false;
    if (method == LB_MARSHAL_METHOD_DES) {
        CLbDES des;
        if (!des.SetDecryptKey(keyText, in, 3, 3)) return false;
        ok = des.Read(out, size, &got);
        des.Flush();
    } else {
        CLbAES aes;
        uint32_t bits = method == LB_MARSHAL_METHOD_AES128 ? 128 : method == LB_MARSHAL_METHOD_AES192 ? 192 : 256;
        if (!aes.SetDecryptKey(keyText, in, bits)) return false;
        ok = aes.Read(out, size, &got);
        aes.Flush();
    }
    // Success needs the read to succeed and to yield all `size` bytes, so a cipher text that runs
    // out before the payload's length fails.
    return ok && got == size;
}

}  // namespace

// ---- field encodings ----

void LbMarshalWriteByte(uint8_t** cursor, uint8_t value) { *(*cursor)++ = value; }

void LbMarshalWriteWord(uint8_t** cursor, uint16_t value) {
    LbReverseMemCopy(*cursor, &value, 2);
    *cursor += 2;
}

void LbMarshalWriteDword(uint8_t** cursor, uint32_t value) {
    LbReverseMemCopy(*cursor, &value, 4);
    *cursor += 4;
}

void LbMarshalWriteGuid(uint8_t** cursor, const GUID& value) {
    LbReverseMemCopy(*cursor, &value, 16);
    *cursor += 16;
}

bool LbMarshalWriteText(uint8_t** cursor, const char* text, uint32_t length) {
    // Refused before anything is written, so the cursor stays and Encode's cursor check catches
    // it; a null text is allowed only with length 0, which writes just the count word 0.
    if (length > LB_MARSHAL_MAX_TEXT || (text == nullptr && length > 0)) return false;
    LbMarshalWriteWord(cursor, uint16_t(length));
    if (length > 0) {
        std::memcpy(*cursor, text, length);
        *cursor += length;
    }
    return true;
}

bool LbMarshalWriteText(uint8_t** cursor, const CLbString& text) {
    return LbMarshalWriteText(cursor, text.GetUTF8(), uint32_t(text.GetLength()));
}

void LbMarshalWriteBlob(uint8_t** cursor, const void* data, uint32_t length) {
    if (data == nullptr) length = 0;
    LbMarshalWriteDword(cursor, length);
    if (length > 0) {
        std::memcpy(*cursor, data, length);
        *cursor += length;
    }
}

bool LbMarshalValidateFixed(const uint8_t** cursor, uint32_t* remaining, uint32_t size) {
    if (*remaining < size) return false;
    *cursor += size;
    *remaining -= size;
    return true;
}

bool LbMarshalValidateText(const uint8_t** cursor, uint32_t* remaining) {
    if (*remaining < 2) return false;
    uint16_t length = 0;
    LbReverseMemCopy(&length, *cursor, 2);
    // Safe to subtract, since at least 2 bytes remain here; with 5 bytes left and a count of 4, 3
    // < 4 and the field is refused.
    if (*remaining - 2 < length) return false;
    *cursor += 2u + length;
    *remaining -= 2u + length;
    return true;
}

bool LbMarshalValidateBlob(const uint8_t** cursor, uint32_t* remaining) {
    if (*remaining < 4) return false;
    uint32_t length = GetBE32(*cursor);
    if (*remaining - 4 < length) return false;
    *cursor += 4u + length;
    *remaining -= 4u + length;
    return true;
}

// The read helpers check no bounds; they rely on a Validate pass over the same bytes.
uint8_t LbMarshalReadByte(const uint8_t** cursor) { return *(*cursor)++; }

uint16_t LbMarshalReadWord(const uint8_t** cursor) {
    uint16_t value = 0;
    LbReverseMemCopy(&value, *cursor, 2);
    *cursor += 2;
    return value;
}

uint32_t LbMarshalReadDword(const uint8_t** cursor) {
    uint32_t value = GetBE32(*cursor);
    *cursor += 4;
    return value;
}

void LbMarshalReadGuid(const uint8_t** cursor, GUID* value) {
    LbReverseMemCopy(value, *cursor, 16);
    *cursor += 16;
}

void LbMarshalReadText(const uint8_t** cursor, CLbString* value) {
    uint16_t length = LbMarshalReadWord(cursor);
    // Zero-terminated copy, so the text ends at its count whatever follows it.
    char* copy = new char[size_t(length) + 2]();
    std::memcpy(copy, *cursor, length);
    *cursor += length;
    *value = copy;
    delete[] copy;
}

void LbMarshalReadBlob(const uint8_t** cursor, uint8_t** data, uint32_t* length) {
    uint32_t n = LbMarshalReadDword(cursor);
    *data = nullptr;
    *length = n;
    if (n == 0) return;
    uint8_t* copy = new uint8_t[size_t(n) + 2]();
    std::memcpy(copy, *cursor, n);
    *cursor += n;
    *data = copy;
}

// ---- frames ----

bool LbMarshalEncode(ILbMarshal* message, uint8_t** frame, uint32_t* frameLength, uint32_t sequence, uint32_t method,
                     const char* keyText) {
    // Both outputs are required and cleared at once, so every false return leaves them null and 0.
    if (frame == nullptr || frameLength == nullptr) return false;
    *frame = nullptr;
    *frameLength = 0;
    uint8_t* first = nullptr;
    uint8_t* out = nullptr;
    try {
        // Methods above 5 are refused; 0 and 1 both give a plain frame, 2 to 5 an enciphered one.
        if (message == nullptr || method > LB_MARSHAL_METHOD_AES256) return false;
        uint32_t id = message->GetMessageId();
        uint32_t bodySize = message->GetSize();
        bool enciphered = method >= LB_MARSHAL_METHOD_DES;
        // 64-bit sums: a huge body size must not wrap to a small buffer.
        uint64_t payloadSize = uint64_t(bodySize) + 8;
        // Header room is reserved in front of the payload, 16 bytes when enciphered and 8 when
        // plain: a 100-byte body gives a payload of 108 and a buffer of 124 or 116.
        uint64_t firstLength = payloadSize + (enciphered ? 16 : 8);
        if (firstLength > LB_MARSHAL_MAX_FRAME) {
            ReportBadFrame("Marshal message too large for a frame");
            return false;
        }
        first = new uint8_t[firstLength]();
        uint32_t payloadOffset = enciphered ? 16 : 8;
        uint8_t* payload = first + payloadOffset;
        PutBE32(payload, LB_MARSHAL_MAGIC);
        PutBE32(payload + 4, sequence);
        uint8_t* cursor = payload + 8;
        message->Marshal(&cursor);
        // The buffer ends exactly at payload + payloadSize, so a message must write no more than
        // GetSize announced; writing less is caught here.
        if (cursor != payload + payloadSize) {
            // A field refused its value (a text beyond its count's reach) or the
            // message wrote other than it announced.
            ReportBadFrame("Marshal message fields do not match their size");
            delete[] first;
            return false;
        }
        uint32_t p = uint32_t(payloadSize);
        if (!enciphered) {
            // Plain header: the id with the top bit cleared, then the payload length; for id 7 and
            // a 100-byte body that is 7 and 108, and the 116-byte buffer itself becomes the frame.
            PutBE32(first, id & ~LB_MARSHAL_ENCIPHERED);
            PutBE32(first + 4, p);
            *frame = first;
            *frameLength = p + 8;
            return true;
        }

        // The cipher writes into a memory stream; the plain buffer is freed right after, whether
        // or not enciphering worked.
        CLbMemoryStream stream(1024);
        bool ok = Encipher(method, keyText, payload, p, &stream);
        delete[] first;
        // Nulled so the cleanup after an exception does not free it a second time.
        first = nullptr;
        uint32_t c = stream.GetLength();
        if (!ok || c == 0) return false;
        // c can differ from p, so the frame limit is checked again on the final size.
        uint64_t total = uint64_t(c) + 16;
        if (total > LB_MARSHAL_MAX_FRAME) {
            ReportBadFrame("Marshal message too large for a frame");
            return false;
        }
        out = new uint8_t[total];
        std::memcpy(out + 16, stream.GetBuffer(), c);
        // Enciphered header: the id with the top bit set, then c + 8, then the method and the
        // plain payload length p, with the cipher text from offset 16.
        PutBE32(out + 8, method);
        PutBE32(out + 12, p);
        PutBE32(out, (id | LB_MARSHAL_ENCIPHERED));
        // Counting the method and p words makes this length, like the plain one, cover everything
        // after the first 8 bytes, as LbMarshalParseHeader expects.
        PutBE32(out + 4, c + 8);
        *frame = out;
        *frameLength = uint32_t(total);
        return true;
    }
    LB_CATCH_ALL(LB_MARSHAL_UNIT)
    delete[] first;
    delete[] out;
    *frame = nullptr;
    *frameLength = 0;
    return false;
}

bool LbMarshalParseHeader(const uint8_t* data, uint32_t count, uint32_t* messageId, uint32_t* headerLength,
                          uint32_t* length, bool* enciphered, bool* invalid) {
    try {
        // Each output pointer may be null; those given are cleared first so every false return
        // leaves them zero.
        if (messageId) *messageId = 0;
        if (headerLength) *headerLength = 0;
        if (length) *length = 0;
        if (enciphered) *enciphered = false;
        if (invalid) *invalid = false;
        if (data == nullptr || count < 8) return false;
        uint32_t word0 = GetBE32(data);
        uint32_t l = GetBE32(data + 4);
        // Checked before waiting for more bytes: a hostile length would otherwise wrap the
        // sum below or keep the reader waiting for a frame that may never fit.
        if (l < 8 || uint64_t(l) + 8 > LB_MARSHAL_MAX_FRAME) {
            // The largest accepted length is 102392, since 102392 + 8 reaches the 102400-byte
            // limit exactly; 102393, or anything below 8, marks the stream as broken.
            if (invalid) *invalid = true;
            ReportBadFrame(l < 8 ? "Marshal frame too short for its header"
                                 : "Marshal frame length beyond the frame limit");
            return false;
        }
        // Not yet whole: false with `invalid` still false, so the reader waits; a length of 60
        // needs 68 bytes, so 50 buffered bytes are not enough.
        if (uint64_t(count) < uint64_t(l) + 8) return false;
        if (messageId) *messageId = word0 & ~LB_MARSHAL_ENCIPHERED;
        if (headerLength) *headerLength = 8;
        if (length) *length = l;
        if (enciphered) *enciphered = (word0 & LB_MARSHAL_ENCIPHERED) != 0;
        return true;
    }
    LB_CATCH_ALL(LB_MARSHAL_UNIT)
    return false;
}

bool LbMarshalDecode(const char* keyText, const uint8_t* data, uint32_t length, uint8_t** payload,
                     uint32_t* payloadLength) {
    if (payload == nullptr || payloadLength == nullptr) return false;
    *payload = nullptr;
    *payloadLength = 0;
    uint8_t* out = nullptr;
    try {
        if (data == nullptr || length < 8) return false;
        if (uint64_t(length) + 8 > LB_MARSHAL_MAX_FRAME) {
            ReportBadFrame("Marshal frame length beyond the frame limit");
            return false;
        }
        // The method and plain payload length sit first, where Encode put them at frame offsets 8
        // and 12.
        uint32_t method = GetBE32(data);
        uint32_t p = GetBE32(data + 4);
        // Every payload starts with magic and sequence; a shorter one would leave the
        // reader with nothing to check.
        if (p < 8) {
            ReportBadFrame("Marshal payload too short for magic and sequence");
            return false;
        }
        // Checked before allocating p + 8 bytes, so a bad length word cannot demand a large
        // buffer.
        if (p > LB_MARSHAL_MAX_FRAME) {
            ReportBadFrame("Marshal payload length beyond the frame limit");
            return false;
        }
        // Only the cipher methods 2 to 5 are accepted; a plain method in an enciphered frame makes
        // it bad.
        if (method < LB_MARSHAL_METHOD_DES || method > LB_MARSHAL_METHOD_AES256) {
            ReportBadFrame("Marshal frame method unknown");
            return false;
        }
        out = new uint8_t[size_t(p) + 8]();
        CLbMemoryStream stream(1024);
        uint32_t cipherLength = length - 8;
        if (cipherLength > 0) {
            uint32_t written = 0;
            if (!stream.Write(data + 8, cipherLength, &written) || written != cipherLength) {
                delete[] out;
                return false;
            }
        }
        if (!Decipher(method, keyText, &stream, out, p)) {
            ReportBadFrame("Marshal cipher text shorter than its payload");
            delete[] out;
            return false;
        }
        *payload = out;
        *payloadLength = p;
        return true;
    }
    LB_CATCH_ALL(LB_MARSHAL_UNIT)
    delete[] out;
    *payload = nullptr;
    *payloadLength = 0;
    return false;
}

bool LbMarshalParsePayload(const uint8_t* payload, uint32_t length, uint32_t* magic, uint32_t* sequence,
                           const uint8_t** body, uint32_t* bodyLength) {
    // Only splits: the magic is handed back, not compared, and checking it against
    // LB_MARSHAL_MAGIC is left to the caller.
    if (payload == nullptr || length < 8) return false;
    if (magic) *magic = GetBE32(payload);
    if (sequence) *sequence = GetBE32(payload + 4);
    if (body) *body = payload + 8;
    if (bodyLength) *bodyLength = length - 8;
    return true;
}

bool LbMarshalUnmarshal(ILbMarshal* message, const uint8_t** cursor, uint32_t* remaining) {
    try {
        if (message == nullptr || cursor == nullptr || *cursor == nullptr || remaining == nullptr) return false;
        // Validate runs on copies, so a message that does not fit leaves the caller's cursor and
        // count as they were.
        const uint8_t* probe = *cursor;
        uint32_t left = *remaining;
        if (!message->Validate(&probe, &left)) {
            ReportBadFrame("Marshal message fields do not fit the frame");
            return false;
        }
        message->Unmarshal(cursor);
        *remaining = left;
        return true;
    }
    LB_CATCH_ALL(LB_MARSHAL_UNIT)
    return false;
}
