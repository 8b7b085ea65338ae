/*
 * Implements the field kinds from the header. Each kind converts its value member to and from the
 * big-endian wire form when the message walks its list. Received texts and blocks are copied into
 * new library-heap buffers, so nothing points into the frame after Unmarshal.
 */
#include "SIPClient/services/messages/CQspMarshalField.h"

#include <cstring>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/services/messages/CQspMarshalMessage.h"

namespace {

// Copies the four wire bytes into the value in reverse order. Integer fields convert their values
// the same way.
uint32_t ReadCount32(const uint8_t* p) {
    uint32_t value = 0;
    LbReverseMemCopy(&value, p, 4);
    return value;
}

}  // namespace

// ---- TQspMarshalBlock ----

bool TQspMarshalBlock::Assign(const void* data, uint32_t length) {
    // The old bytes are released first. A null or empty source leaves the block null with length 0
    // and still counts as success.
    Release();
    m_dwLength = 0;
    if (data == nullptr || length == 0) return true;
    // Allocates two bytes beyond the data, the same spare room Unmarshal gives a received block.
    auto* copy = static_cast<uint8_t*>(LbHeapAlloc(size_t(length) + 2));
    if (copy == nullptr) return false;
    std::memcpy(copy, data, length);
    m_pData = copy;
    m_dwLength = length;
    return true;
}

void TQspMarshalBlock::Adopt(uint8_t* data, uint32_t length) {
    // Adopting the pointer the block already holds must not free it, or the block would keep a
    // dangling pointer.
    if (data != m_pData) Release();
    m_pData = data;
    m_dwLength = length;
}

uint8_t* TQspMarshalBlock::Detach() {
    uint8_t* data = m_pData;
    m_pData = nullptr;
    m_dwLength = 0;
    return data;
}

void TQspMarshalBlock::Release() { LbHeapFree(&m_pData); }

// ---- CQspMarshalField ----

CQspMarshalField::CQspMarshalField(CQspMarshalMessage* owner, const char* name) : m_pszName(name) {
    // Runs while the owning message is still being built, so fields join the list in declaration
    // order. The value member is built later and is reached only through the stored pointer.
    owner->AppendField(this);
}

// ---- text ----

uint32_t CQspMarshalFieldText::GetSize() { return LbMarshalTextSize(*m_pValue); }

void CQspMarshalFieldText::Marshal(uint8_t** cursor) { LbMarshalWriteText(cursor, *m_pValue); }

bool CQspMarshalFieldText::Validate(const uint8_t** cursor, uint32_t* remaining) {
    return LbMarshalValidateText(cursor, remaining);
}

void CQspMarshalFieldText::Unmarshal(const uint8_t** cursor) {
    uint16_t count = 0;
    LbReverseMemCopy(&count, *cursor, 2);
    *cursor += 2;
    m_pValue->Empty();
    if (count == 0) return;
    // A terminated copy: the text ends at its count, or earlier at a zero byte inside it.
    auto* copy = static_cast<char*>(LbHeapAlloc(size_t(count) + 1));
    if (copy != nullptr) {
        std::memcpy(copy, *cursor, count);
        m_pValue->Assign(copy);
        LbHeapFree(&copy);
    }
    *cursor += count;
}

// ---- block ----

void CQspMarshalFieldBlock::Clear() {
    m_pValue->m_pData = nullptr;
    m_pValue->m_dwLength = 0;
}

uint32_t CQspMarshalFieldBlock::GetSize() {
    if (m_pValue->m_pData == nullptr) return 4;
    uint64_t size = uint64_t(m_pValue->m_dwLength) + 4;
    // Saturates instead of wrapping: length 0xFFFFFFFE gives 0x100000002, which is reported as
    // 0xFFFFFFFF so the message stays too large for any frame.
    return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

void CQspMarshalFieldBlock::Marshal(uint8_t** cursor) {
    LbMarshalWriteBlob(cursor, m_pValue->m_pData, m_pValue->m_dwLength);
}

bool CQspMarshalFieldBlock::Validate(const uint8_t** cursor, uint32_t* remaining) {
    return LbMarshalValidateBlob(cursor, remaining);
}

void CQspMarshalFieldBlock::Unmarshal(const uint8_t** cursor) {
    uint32_t count = ReadCount32(*cursor);
    *cursor += 4;
    m_pValue->Release();
    m_pValue->m_dwLength = 0;
    // Two zero bytes follow the data, also for count 0, so the block reads as a text.
    auto* copy = static_cast<uint8_t*>(LbHeapAlloc(size_t(count) + 2));
    if (copy != nullptr) {
        std::memcpy(copy, *cursor, count);
        m_pValue->m_pData = copy;
        m_pValue->m_dwLength = count;
    }
    *cursor += count;
}
