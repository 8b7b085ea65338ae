#pragma once
// The base of every relay and audio-message service message. A message is an ordered list
// of field objects (CQspMarshalField.h), one per value member, filled by the members'
// declarations; each operation walks the list from first to last.
//
// Use: a sender builds the message (a local), calls Clear, sets the value members and
// hands it to LbMarshalEncode. A receiver creates the class of the frame's id on the heap,
// calls Clear and LbMarshalUnmarshal (Validate on a copy of the cursor, then Unmarshal),
// and releases it through its reference count. Messages are used by one thread at a time.
//
// The field objects point into the message, so messages are neither copied nor moved.
#include <cstdint>

#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/services/messages/CQspMarshalField.h"

class CQspMarshalMessage : public CLbReference, public ILbMarshal {
public:
    LB_FORWARD_REFERENCE(CLbReference)

    CQspMarshalMessage(const CQspMarshalMessage&) = delete;
    CQspMarshalMessage& operator=(const CQspMarshalMessage&) = delete;
    // Blocks and texts release themselves with their value members.
    ~CQspMarshalMessage() override = default;

    // Integers and GUIDs to zero, texts empty, blocks null with length 0 (releasing
    // nothing): for a message just built.
    void Clear() override;
    // Releases the blocks' bytes and empties the texts.
    void Free() override;
    uint32_t GetMessageId() override { return m_dwMessageID; }
    // The sum of the fields' sizes; 0 without fields. A sum beyond 32 bits (which no frame
    // can carry) gives 0xFFFFFFFF, so the frame encoder refuses it instead of a wrapped size.
    uint32_t GetSize() override;
    // Writes every field; the buffer holds at least GetSize bytes.
    void Marshal(uint8_t** cursor) override;
    // True when every field fits in what is left after the fields before it; the cursor and
    // the count move past each field that fits. Nothing is stored.
    bool Validate(const uint8_t** cursor, uint32_t* remaining) override;
    // Reads every field (after a successful Validate).
    void Unmarshal(const uint8_t** cursor) override;

    CQspMarshalField* GetFirstField() const { return m_pFirstField; }

protected:
    explicit CQspMarshalMessage(uint32_t messageID) : m_dwMessageID(messageID) {}

private:
    friend class CQspMarshalField;
    void AppendField(CQspMarshalField* field);

    CQspMarshalField* m_pFirstField = nullptr;
    CQspMarshalField* m_pLastField = nullptr;
    uint32_t m_dwMessageID;
};
