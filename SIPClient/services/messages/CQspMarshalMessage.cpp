/*
 * Runs every marshal operation by walking the message's singly linked field list from first to
 * last, so fields are written and read in the order they were appended.
 */
#include "SIPClient/services/messages/CQspMarshalMessage.h"

void CQspMarshalMessage::AppendField(CQspMarshalField* field) {
    if (m_pLastField != nullptr) m_pLastField->m_pNext = field;
    else m_pFirstField = field;
    // Appending through the tail pointer keeps each append constant-time and the list in
    // construction order.
    m_pLastField = field;
}

void CQspMarshalMessage::Clear() {
    for (CQspMarshalField* f = m_pFirstField; f != nullptr; f = f->m_pNext) f->Clear();
}

void CQspMarshalMessage::Free() {
    for (CQspMarshalField* f = m_pFirstField; f != nullptr; f = f->m_pNext) f->Free();
}

uint32_t CQspMarshalMessage::GetSize() {
    uint64_t size = 0;
    // Summed in 64 bits so that many large fields cannot wrap to a small total.
    for (CQspMarshalField* f = m_pFirstField; f != nullptr; f = f->m_pNext) size += f->GetSize();
    return size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
}

void CQspMarshalMessage::Marshal(uint8_t** cursor) {
    for (CQspMarshalField* f = m_pFirstField; f != nullptr; f = f->m_pNext) f->Marshal(cursor);
}

bool CQspMarshalMessage::Validate(const uint8_t** cursor, uint32_t* remaining) {
    for (CQspMarshalField* f = m_pFirstField; f != nullptr; f = f->m_pNext) {
        if (!f->Validate(cursor, remaining)) return false;
    }
    return true;
}

void CQspMarshalMessage::Unmarshal(const uint8_t** cursor) {
    for (CQspMarshalField* f = m_pFirstField; f != nullptr; f = f->m_pNext) f->Unmarshal(cursor);
}
