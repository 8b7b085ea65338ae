/*
 * Carries one field of each wire kind (a byte, word, dword, GUID, text and blob) through the
 * LbMarshal helpers. GetSize, Marshal, Validate and Unmarshal all visit the fields in the same
 * order, so the size counted, the bytes written and the cursor advanced by reading agree field for
 * field. The blob sits in a heap buffer the message owns. Free releases that buffer, and Clear,
 * Unmarshal, SetData and the destructor each call Free before the buffer is dropped or replaced.
 */
#pragma once
// A service message with one field of every kind, shared by the marshal tests and the
// frame fuzz target.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Lb/LbUtils/CLbMarshal.h"
#include "Lb/LbUtils/CLbReference.h"

// Fields in this wire order.
class CMarshalSampleMessage : public CLbReference, public ILbMarshal {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    ~CMarshalSampleMessage() override { Free(); }

    // Resets every field to its default but leaves m_dwId as constructed.
    void Clear() override {
        Free();
        m_byFlag = 0;
        m_wPort = 0;
        m_dwReason = 0;
        m_tSession = GUID{};
        m_cName.Empty();
    }
    void Free() override {
        delete[] m_pData;
        m_pData = nullptr;
        m_nDataLength = 0;
    }
    explicit CMarshalSampleMessage(uint32_t id = 0x00012345) : m_dwId(id) {}
    uint32_t GetMessageId() override { return m_dwId; }
    // The fixed fields take 1 + 2 + 4 + 16 = 23 bytes; the text and blob add whatever their
    // helpers count for the current name and data length.
    uint32_t GetSize() override {
        return 1 + 2 + 4 + 16 + LbMarshalTextSize(m_cName) + LbMarshalBlobSize(m_nDataLength);
    }
    void Marshal(uint8_t** cursor) override {
        LbMarshalWriteByte(cursor, m_byFlag);
        LbMarshalWriteWord(cursor, m_wPort);
        LbMarshalWriteDword(cursor, m_dwReason);
        LbMarshalWriteGuid(cursor, m_tSession);
        LbMarshalWriteText(cursor, m_cName);
        LbMarshalWriteBlob(cursor, m_pData, m_nDataLength);
    }
    // Checks only that each field fits in what remains, in wire order; the && chain stops at the
    // first field that does not fit, and nothing is stored.
    bool Validate(const uint8_t** cursor, uint32_t* remaining) override {
        return LbMarshalValidateFixed(cursor, remaining, 1) && LbMarshalValidateFixed(cursor, remaining, 2) &&
               LbMarshalValidateFixed(cursor, remaining, 4) && LbMarshalValidateFixed(cursor, remaining, 16) &&
               LbMarshalValidateText(cursor, remaining) && LbMarshalValidateBlob(cursor, remaining);
    }
    void Unmarshal(const uint8_t** cursor) override {
        Free();
        m_byFlag = LbMarshalReadByte(cursor);
        m_wPort = LbMarshalReadWord(cursor);
        m_dwReason = LbMarshalReadDword(cursor);
        LbMarshalReadGuid(cursor, &m_tSession);
        LbMarshalReadText(cursor, &m_cName);
        LbMarshalReadBlob(cursor, &m_pData, &m_nDataLength);
    }

    // An empty vector leaves m_pData null and the length 0, which Data() gives back as an empty
    // vector.
    void SetData(const std::vector<uint8_t>& b) {
        Free();
        if (b.empty()) return;
        m_pData = new uint8_t[b.size()];
        std::memcpy(m_pData, b.data(), b.size());
        m_nDataLength = uint32_t(b.size());
    }
    std::vector<uint8_t> Data() const {
        return m_pData ? std::vector<uint8_t>(m_pData, m_pData + m_nDataLength) : std::vector<uint8_t>();
    }

    uint8_t m_byFlag = 0;
    uint16_t m_wPort = 0;
    uint32_t m_dwReason = 0;
    GUID m_tSession{};
    CLbString m_cName;
    uint8_t* m_pData = nullptr;
    uint32_t m_nDataLength = 0;
    uint32_t m_dwId;
};
