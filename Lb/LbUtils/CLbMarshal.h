#pragma once
// The marshal container of the service protocols: messages as ordered fields with
// network-order integers, and the frame that carries them (plain or enciphered).
#include <cstdint>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/ILbReference.h"
#include "Lb/LbUtils/LbTypes.h"

// A wire message, or one field of it. A message runs one helper per field, in
// declaration order, which is the wire order.
class ILbMarshal : public ILbReference {
public:
    // Resets every field to empty.
    virtual void Clear() = 0;
    // Releases what the fields hold.
    virtual void Free() = 0;
    // The message id (below 0x80000000); 0 for a field.
    virtual uint32_t GetMessageId() = 0;
    // Bytes Marshal will write.
    virtual uint32_t GetSize() = 0;
    // Writes the fields at the cursor and advances it.
    virtual void Marshal(uint8_t** cursor) = 0;
    // Checks that the fields can be read from the `*remaining` bytes at the cursor;
    // advances the cursor and lowers the count as it goes.
    virtual bool Validate(const uint8_t** cursor, uint32_t* remaining) = 0;
    // Reads the fields (after a successful Validate) and advances the cursor.
    virtual void Unmarshal(const uint8_t** cursor) = 0;

protected:
    ~ILbMarshal() = default;
};

enum : uint32_t {
    LB_MARSHAL_MAGIC = 0xDA1F7AD1,
    LB_MARSHAL_MAX_FRAME = 102400,  // whole frame, header included
    LB_MARSHAL_MAX_TEXT = 65535,    // reach of a text field's count
    LB_MARSHAL_ENCIPHERED = 0x80000000,
};

// Frame methods: 0 and 1 plain; 2 triple DES; 3, 4, 5 AES with 128, 192, 256 key bits.
enum : uint32_t {
    LB_MARSHAL_METHOD_PLAIN = 0,
    LB_MARSHAL_METHOD_PLAIN1 = 1,
    LB_MARSHAL_METHOD_DES = 2,
    LB_MARSHAL_METHOD_AES128 = 3,
    LB_MARSHAL_METHOD_AES192 = 4,
    LB_MARSHAL_METHOD_AES256 = 5,
};

// ---- field encodings ----
// Sizes on the wire.
inline uint32_t LbMarshalTextSize(uint32_t length) { return length + 2; }
inline uint32_t LbMarshalTextSize(const CLbString& text) { return uint32_t(text.GetLength()) + 2; }
inline uint32_t LbMarshalBlobSize(uint32_t length) { return length + 4; }

void LbMarshalWriteByte(uint8_t** cursor, uint8_t value);
void LbMarshalWriteWord(uint8_t** cursor, uint16_t value);
void LbMarshalWriteDword(uint8_t** cursor, uint32_t value);
// The GUID's 16 memory bytes in reverse order.
void LbMarshalWriteGuid(uint8_t** cursor, const GUID& value);
// A text longer than its 16-bit count can carry is refused: nothing is written and the
// cursor stays, so the frame's size check fails instead of a cut count reaching the peer.
bool LbMarshalWriteText(uint8_t** cursor, const char* text, uint32_t length);
bool LbMarshalWriteText(uint8_t** cursor, const CLbString& text);
// A null blob is written with count 0.
void LbMarshalWriteBlob(uint8_t** cursor, const void* data, uint32_t length);

// Validation: the field must fit in what is left; advances cursor and count.
bool LbMarshalValidateFixed(const uint8_t** cursor, uint32_t* remaining, uint32_t size);
bool LbMarshalValidateText(const uint8_t** cursor, uint32_t* remaining);
bool LbMarshalValidateBlob(const uint8_t** cursor, uint32_t* remaining);

uint8_t LbMarshalReadByte(const uint8_t** cursor);
uint16_t LbMarshalReadWord(const uint8_t** cursor);
uint32_t LbMarshalReadDword(const uint8_t** cursor);
void LbMarshalReadGuid(const uint8_t** cursor, GUID* value);
void LbMarshalReadText(const uint8_t** cursor, CLbString* value);
// The blob lands in a fresh zero-filled block two bytes longer than its count (new[];
// the field releases it with delete[]); a count of 0 gives a null block.
void LbMarshalReadBlob(const uint8_t** cursor, uint8_t** data, uint32_t* length);

// ---- frames ----
// Frames `message` with the sequence number; `keyText` is used by methods 2 to 5. On
// success the caller owns *frame (delete[]).
bool LbMarshalEncode(ILbMarshal* message, uint8_t** frame, uint32_t* frameLength, uint32_t sequence, uint32_t method,
                     const char* keyText);
// Reads the 8-byte header. False while fewer than header + L bytes are present; then
// `invalid` (may be null) tells whether the frame can never become valid (a length word
// beyond the frame cap or too short for magic and sequence): the connection is broken.
bool LbMarshalParseHeader(const uint8_t* data, uint32_t count, uint32_t* messageId, uint32_t* headerLength,
                          uint32_t* length, bool* enciphered, bool* invalid = nullptr);
// Deciphers the L bytes after the header of an enciphered frame into the plain payload
// (magic, sequence, body). On success the caller owns *payload (delete[]).
bool LbMarshalDecode(const char* keyText, const uint8_t* data, uint32_t length, uint8_t** payload,
                     uint32_t* payloadLength);
// Splits a plain payload into magic, sequence and body; false when it is too short.
bool LbMarshalParsePayload(const uint8_t* payload, uint32_t length, uint32_t* magic, uint32_t* sequence,
                           const uint8_t** body, uint32_t* bodyLength);
// Validates the message on a copy of the cursor, then reads it; cursor and remaining
// count end behind its last field.
bool LbMarshalUnmarshal(ILbMarshal* message, const uint8_t** cursor, uint32_t* remaining);
