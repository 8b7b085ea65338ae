/*
 * Turns received bytes into one message in three dependent steps. Parse finds a whole frame and
 * takes its id, cipher flag and body length. OpenPayload deciphers a flagged body and checks magic
 * and sequence. ReadMessage fills a message from the remaining fields. Body and fields may point
 * into the caller's buffer, which must stay unchanged until ReadMessage ends. Refusals record a
 * fixed reason text.
 */
#include "SIPClient/services/messages/CQspServiceFrameReader.h"

#include "Lb/LbNet/CLbConnectionServer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

static_assert(QSP_SERVICE_LARGEST_ARRIVAL == STConnectionServerConnectionInfo::kReceiveLimit,
              "one arrival is at most what the connection server's own buffer holds");
static_assert(QSP_SERVICE_RECEIVE_LIMIT >= QSP_SERVICE_MAX_FRAME, "the receive buffer holds the largest frame");

namespace {

uint32_t GetBE32(const uint8_t* p) {
    uint32_t value = 0;
    LbReverseMemCopy(&value, p, 4);
    return value;
}

}  // namespace

CQspServiceFrameReader::~CQspServiceFrameReader() { Reset(); }

void CQspServiceFrameReader::Reset() {
    // Frees a previous frame's deciphered copy, so parsing again neither leaks it nor leaves
    // fields pointing into it.
    delete[] m_pDeciphered;
    m_pDeciphered = nullptr;
    m_pBody = nullptr;
    m_dwBodyLength = 0;
    m_dwMessageID = 0;
    m_dwFrameLength = 0;
    m_bEnciphered = false;
    m_bParsed = false;
    m_pFields = nullptr;
    m_dwFieldsLength = 0;
    m_dwSequence = 0;
    m_pszReason = "";
}

bool CQspServiceFrameReader::Fail(const char* reason) {
    m_pszReason = reason;
    return false;
}

CQspServiceFrameReader::EResult CQspServiceFrameReader::Parse(const uint8_t* data, uint32_t count) {
    Reset();
    // Fewer bytes than the fixed header, or no data at all, means waiting for more data, not a
    // refusal.
    if (data == nullptr || count < QSP_SERVICE_FRAME_HEADER) return eIncomplete;
    uint32_t word0 = GetBE32(data);
    uint32_t length = GetBE32(data + 4);
    // Decided before waiting: a length beyond the cap would never arrive whole.
    if (length > QSP_SERVICE_MAX_FRAME_BODY) {
        m_pszReason = "frame length beyond the frame limit";
        return eDrop;
    }
    // The body must hold at least the 8 bytes of its payload header.
    if (length < 8) {
        m_pszReason = "frame too short for its payload header";
        return eDrop;
    }
    // Summed in 64 bits so the header cannot make the sum wrap. For example, a length of 100 is
    // reported as a frame only once count reaches 100 plus the header size.
    uint64_t frameLength = uint64_t(length) + QSP_SERVICE_FRAME_HEADER;
    if (uint64_t(count) < frameLength) return eIncomplete;
    // The cipher flag shares the first word with the id, so it is masked off the id.
    m_dwMessageID = word0 & ~uint32_t(LB_MARSHAL_ENCIPHERED);
    m_bEnciphered = (word0 & LB_MARSHAL_ENCIPHERED) != 0;
    m_pBody = data + QSP_SERVICE_FRAME_HEADER;
    m_dwBodyLength = length;
    m_dwFrameLength = uint32_t(frameLength);
    m_bParsed = true;
    return eFrame;
}

bool CQspServiceFrameReader::OpenPayload(const char* keyText) {
    if (!m_bParsed) return Fail("no frame parsed");
    // Opening again replaces the earlier deciphered copy and clears the fields first, so a failure
    // below leaves no stale fields for ReadMessage.
    delete[] m_pDeciphered;
    m_pDeciphered = nullptr;
    m_pFields = nullptr;
    m_dwFieldsLength = 0;
    const uint8_t* payload = m_pBody;
    uint32_t payloadLength = m_dwBodyLength;
    if (m_bEnciphered) {
        if (!LbMarshalDecode(keyText, m_pBody, m_dwBodyLength, &m_pDeciphered, &payloadLength))
            return Fail("frame could not be deciphered");
        payload = m_pDeciphered;
    }
    uint32_t magic = 0;
    uint32_t sequence = 0;
    if (!LbMarshalParsePayload(payload, payloadLength, &magic, &sequence, &m_pFields, &m_dwFieldsLength))
        return Fail("payload too short for magic and sequence");
    if (magic != LB_MARSHAL_MAGIC) {
        m_pFields = nullptr;
        m_dwFieldsLength = 0;
        return Fail("wrong magic number");
    }
    m_dwSequence = sequence;
    m_pszReason = "";
    return true;
}

bool CQspServiceFrameReader::ReadMessage(ILbMarshal* message) {
    if (message == nullptr) return Fail("no message for the frame's id");
    if (m_pFields == nullptr) return Fail("payload not opened");
    // Free first, so a message read twice does not lose the blocks of the first read.
    message->Free();
    message->Clear();
    // Works on a copy of the field pointer, so the opened payload stays intact and can be read
    // into another message.
    const uint8_t* cursor = m_pFields;
    uint32_t remaining = m_dwFieldsLength;
    if (!LbMarshalUnmarshal(message, &cursor, &remaining)) return Fail("message fields do not fit the frame");
    m_pszReason = "";
    return true;
}
