#pragma once
// The field objects of the service messages. Each value member of a message has one
// field object right before it, which appends itself to the message's field list when
// it is built; the list order is the declaration order and so the wire order.
//
// Wire forms (every integer and count big-endian):
//   u8  (m_by, m_b)  1 byte
//   u16 (m_w)        2 bytes
//   u32 (m_dw)       4 bytes; IPv4 addresses are held as host-order numbers, so they
//                    travel in network byte order
//   GUID (m_t)       the 16 memory bytes in reverse order
//   text (m_c)       u16 byte count, then the UTF-8 bytes, no terminator
//   block (m_p)      u32 byte count, then the bytes (count 0 for a null block)
//
// Field objects are never touched by the clients: they read and write the value members.
#include <cstdint>

#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

class CQspMarshalMessage;

// A byte block value (the m_p members). The bytes live on the library heap (LbHeapAlloc)
// and belong to the block: whoever hands bytes to it gives them up, and they are released
// when the block is released or destroyed. A received block is always followed by two
// zero bytes, so it can be read as a terminated text.
struct TQspMarshalBlock {
    uint8_t* m_pData = nullptr;
    uint32_t m_dwLength = 0;

    TQspMarshalBlock() = default;
    TQspMarshalBlock(const TQspMarshalBlock&) = delete;
    TQspMarshalBlock& operator=(const TQspMarshalBlock&) = delete;
    ~TQspMarshalBlock() { Release(); }

    // Copies `length` bytes into a new block; false (block null, length 0) without memory.
    bool Assign(const void* data, uint32_t length);
    // Takes over a library heap block; the previous bytes are released.
    void Adopt(uint8_t* data, uint32_t length);
    // Hands the bytes over to the caller (who releases them with LbHeapFree); the block
    // becomes null with length 0.
    uint8_t* Detach();
    // Releases the bytes; the length stays as it was.
    void Release();
};

// What every field kind shares: the list node and the name of its value member.
class CQspMarshalField : public CLbReference, public ILbMarshal {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    // Appends the field at the tail of `owner`'s field list.
    CQspMarshalField(CQspMarshalMessage* owner, const char* name);
    CQspMarshalField(const CQspMarshalField&) = delete;
    CQspMarshalField& operator=(const CQspMarshalField&) = delete;

    // Fields have no id of their own.
    uint32_t GetMessageId() override { return 0; }
    // The value member's name, for diagnostics.
    const char* GetName() const { return m_pszName; }
    CQspMarshalField* GetNext() const { return m_pNext; }

private:
    friend class CQspMarshalMessage;
    CQspMarshalField* m_pNext = nullptr;  // next field of the message
    const char* m_pszName;
};

// u8, u16 and u32 fields.
template <class T>
class CQspMarshalFieldInteger : public CQspMarshalField {
public:
    CQspMarshalFieldInteger(CQspMarshalMessage* owner, T* value, const char* name)
        : CQspMarshalField(owner, name), m_pValue(value) {}

    void Clear() override { *m_pValue = 0; }
    void Free() override {}
    uint32_t GetSize() override { return sizeof(T); }
    void Marshal(uint8_t** cursor) override {
        LbReverseMemCopy(*cursor, m_pValue, sizeof(T));
        *cursor += sizeof(T);
    }
    bool Validate(const uint8_t** cursor, uint32_t* remaining) override {
        return LbMarshalValidateFixed(cursor, remaining, sizeof(T));
    }
    void Unmarshal(const uint8_t** cursor) override {
        LbReverseMemCopy(m_pValue, *cursor, sizeof(T));
        *cursor += sizeof(T);
    }
    T& Value() { return *m_pValue; }

private:
    T* m_pValue;
};

using CQspMarshalFieldU8 = CQspMarshalFieldInteger<uint8_t>;
using CQspMarshalFieldU16 = CQspMarshalFieldInteger<uint16_t>;
using CQspMarshalFieldU32 = CQspMarshalFieldInteger<uint32_t>;

class CQspMarshalFieldGUID : public CQspMarshalField {
public:
    CQspMarshalFieldGUID(CQspMarshalMessage* owner, GUID* value, const char* name)
        : CQspMarshalField(owner, name), m_pValue(value) {}

    void Clear() override { *m_pValue = GUID{}; }
    void Free() override {}
    uint32_t GetSize() override { return 16; }
    void Marshal(uint8_t** cursor) override { LbMarshalWriteGuid(cursor, *m_pValue); }
    bool Validate(const uint8_t** cursor, uint32_t* remaining) override {
        return LbMarshalValidateFixed(cursor, remaining, 16);
    }
    void Unmarshal(const uint8_t** cursor) override { LbMarshalReadGuid(cursor, m_pValue); }
    GUID& Value() { return *m_pValue; }

private:
    GUID* m_pValue;
};

// A text carries at most 65535 bytes, the reach of its count. A longer text is not cut:
// its size counts every byte but Marshal writes nothing for it, so the frame encoder sees
// the mismatch and refuses the whole message.
class CQspMarshalFieldText : public CQspMarshalField {
public:
    CQspMarshalFieldText(CQspMarshalMessage* owner, CLbString* value, const char* name)
        : CQspMarshalField(owner, name), m_pValue(value) {}

    void Clear() override { m_pValue->Empty(); }
    void Free() override { m_pValue->Empty(); }
    uint32_t GetSize() override;
    void Marshal(uint8_t** cursor) override;
    bool Validate(const uint8_t** cursor, uint32_t* remaining) override;
    // The text ends at the first zero byte of the received bytes, if they hold one.
    // Without memory the text stays empty; the cursor still moves past the bytes.
    void Unmarshal(const uint8_t** cursor) override;
    CLbString& Value() { return *m_pValue; }

private:
    CLbString* m_pValue;
};

class CQspMarshalFieldBlock : public CQspMarshalField {
public:
    CQspMarshalFieldBlock(CQspMarshalMessage* owner, TQspMarshalBlock* value, const char* name)
        : CQspMarshalField(owner, name), m_pValue(value) {}

    // Null pointer and length 0, releasing nothing: for a message just built.
    void Clear() override;
    void Free() override { m_pValue->Release(); }
    // 4 for a null block whatever its length, else 4 + length.
    uint32_t GetSize() override;
    void Marshal(uint8_t** cursor) override;
    bool Validate(const uint8_t** cursor, uint32_t* remaining) override;
    // Reads into a new zero-filled block of count + 2 bytes (also for count 0); bytes held
    // before are released first. Without memory the block stays null with length 0.
    void Unmarshal(const uint8_t** cursor) override;
    TQspMarshalBlock& Value() { return *m_pValue; }

private:
    TQspMarshalBlock* m_pValue;
};

// Declares one value member of a message together with its field object: a nested class
// `_CMarshalInternalHelper_<name>` of the kind, its object, then the member itself. The
// field objects are private; the value members public.
#define QSP_MARSHAL_FIELD(kind, type, name)                                                                   \
private:                                                                                                      \
    class _CMarshalInternalHelper_##name : public kind {                                                      \
    public:                                                                                                   \
        _CMarshalInternalHelper_##name(CQspMarshalMessage* owner, type* value) : kind(owner, value, #name) {} \
    };                                                                                                        \
    _CMarshalInternalHelper_##name m_cMarshalHelper_##name{this, &name};                                      \
                                                                                                              \
public:                                                                                                       \
    type name {}

#define QSP_MARSHAL_U8(name) QSP_MARSHAL_FIELD(CQspMarshalFieldU8, uint8_t, name)
#define QSP_MARSHAL_U16(name) QSP_MARSHAL_FIELD(CQspMarshalFieldU16, uint16_t, name)
#define QSP_MARSHAL_U32(name) QSP_MARSHAL_FIELD(CQspMarshalFieldU32, uint32_t, name)
#define QSP_MARSHAL_GUID(name) QSP_MARSHAL_FIELD(CQspMarshalFieldGUID, GUID, name)
#define QSP_MARSHAL_TEXT(name) QSP_MARSHAL_FIELD(CQspMarshalFieldText, CLbString, name)
#define QSP_MARSHAL_BLOCK(name) QSP_MARSHAL_FIELD(CQspMarshalFieldBlock, TQspMarshalBlock, name)
