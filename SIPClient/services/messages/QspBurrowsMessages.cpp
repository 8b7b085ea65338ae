/*
 * Keeps every relay message in one table of id, class name, use flags and factory, and answers
 * each lookup by a linear search of that table. Creating a message and checking whether an id is
 * accepted over TCP or handled over UDP therefore read the same entry. The other functions fill
 * the values the client sends: fixed request GUIDs parsed from text, the version and goodbye
 * fields, and the answer to a bind test, which goes out as a cleared 209 through the caller's TCP
 * sender.
 */
#include "SIPClient/services/messages/QspBurrowsMessages.h"

#include <iterator>

#include "Lb/LbUtils/CLbNumeric.h"

namespace {

// Each class gets its own instantiation, so a catalogue entry can hold a plain function pointer
// that returns a new object of its class; the caller owns the result.
template <class T>
CQspMarshalMessage* CreateBurrowsMessage() {
    return new T();
}

// The id comes from the class's own kMessageID and the name is built by stringizing, so an entry
// cannot name one class and carry another class's id.
#define QSP_BURROWS_ENTRY(name, use)                                               \
    {                                                                              \
        CQspMarshal_Burrows_##name::kMessageID, "CQspMarshal_Burrows_" #name, use, \
            &CreateBurrowsMessage<CQspMarshal_Burrows_##name>                      \
    }

constexpr uint32_t kSentTCP = eQspServiceSentOverTCP;
constexpr uint32_t kSentUDP = eQspServiceSentOverUDP;
constexpr uint32_t kTCP = eQspServiceAcceptedOverTCP;
constexpr uint32_t kUDP = eQspServiceAcceptedOverUDP;

// Ping is the keep-alive both ways; RequestSendPacket goes as a datagram once the redirect
// port has been confirmed; NotifyPacketArrived comes either way; the bind-test reply comes
// only as a datagram.
const TQspServiceMessageInfo kBurrowsCatalogue[] = {
    QSP_BURROWS_ENTRY(Ping, kSentTCP | kSentUDP | kTCP | kUDP),
    QSP_BURROWS_ENTRY(Version, kSentTCP | kTCP),
    QSP_BURROWS_ENTRY(ChallengeReply, kSentTCP | kTCP),
    QSP_BURROWS_ENTRY(Disconnect, kSentTCP | kTCP),
    QSP_BURROWS_ENTRY(ClientToServer_Hello, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_Ready, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestSinglePort, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestEvenBasedPortPair, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestClosePort, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestSendPacket, kSentTCP | kSentUDP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestTestUDPRedirectPortCheck, kSentUDP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestBindRedirectPortUDPToIP, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestBindTestUDPRedirectPortReply, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestBindUDPRedirectPortPacketForward, kSentTCP),
    QSP_BURROWS_ENTRY(ClientToServer_RequestVeilcodeSecureConversationKey, kSentTCP),
    QSP_BURROWS_ENTRY(ServerToClient_Challenge, kTCP),
    QSP_BURROWS_ENTRY(ServerToClient_Ready, kTCP),
    QSP_BURROWS_ENTRY(ServerToClient_ReplyPortRequest, kTCP),
    QSP_BURROWS_ENTRY(ServerToClient_NotifyPacketArrived, kTCP | kUDP),
    QSP_BURROWS_ENTRY(ServerToClient_ReplyTestUDPRedirectPortCheck, kTCP),
    QSP_BURROWS_ENTRY(ServerToClient_ReplyBindTestUDPRedirectPortReply, kUDP),
    QSP_BURROWS_ENTRY(ServerToClient_NotifyServerSupport, kTCP),
    QSP_BURROWS_ENTRY(ServerToClient_ReplyVeilcodeSecureConversationKey, kTCP),
};

// Scans all 23 entries in order and returns the first with that id. An unknown id gives null,
// which each caller below turns into null or false.
const TQspServiceMessageInfo* FindBurrowsMessage(uint32_t messageID) {
    for (const TQspServiceMessageInfo& info : kBurrowsCatalogue) {
        if (info.dwMessageID == messageID) return &info;
    }
    return nullptr;
}

// The GUID starts all zero before the text is parsed into it, and the text is parsed again on
// every call.
GUID ParseGUID(const char* text) {
    GUID guid{};
    CLbNumeric(text).ParseGUID(&guid);
    return guid;
}

}  // namespace

std::span<const TQspServiceMessageInfo> QspGetBurrowsCatalogue() { return kBurrowsCatalogue; }

CQspMarshalMessage* QspCreateBurrowsMessage(uint32_t messageID) {
    const TQspServiceMessageInfo* info = FindBurrowsMessage(messageID);
    return info ? info->pfnCreate() : nullptr;
}

// Only the TCP-accepted flag counts: 205 is only sent, so it gives false, while 303 gives true.
bool QspIsBurrowsAcceptedOverTCP(uint32_t messageID) {
    const TQspServiceMessageInfo* info = FindBurrowsMessage(messageID);
    return info && (info->dwUse & eQspServiceAcceptedOverTCP) != 0;
}

// 305 gives true because it is accepted only over UDP; 304 gives false because it is TCP-only.
bool QspIsBurrowsHandledOverUDP(uint32_t messageID) {
    const TQspServiceMessageInfo* info = FindBurrowsMessage(messageID);
    return info && (info->dwUse & eQspServiceAcceptedOverUDP) != 0;
}

GUID QspGetBurrowsSinglePortRequestID() { return ParseGUID("{1AF061BE-4D00-4443-8E73-0BA18DF55D3F}"); }

GUID QspGetBurrowsPortPairRequestID(uint32_t line) {
    GUID guid = ParseGUID("{D1050E07-C5AE-4fdd-AC43-9067D113B50A}");
    guid.Data1 = line;
    return guid;
}

// The cast keeps the low 16 bits, so a version id of 0x00012345 is sent as 0x2345.
void QspSetClientVersion(CQspMarshal_Burrows_Version* message, uint32_t versionID) {
    message->m_byProtocolMajor = QSP_SERVICE_PROTOCOL_MAJOR;
    message->m_byProtocolMinor = QSP_SERVICE_PROTOCOL_MINOR;
    message->m_wVersionID = uint16_t(versionID);
}

void QspSetClientDisconnect(CQspMarshal_Burrows_Disconnect* message) {
    message->m_dwReason = QSP_SERVICE_DISCONNECT_REASON_BYE;
    message->m_cReasonPhrease = kQspServiceDisconnectPhraseBye;
}

bool QspAnswerBurrowsBindTestReply(bool loggedIn, const GUID& lastBindTestGUID,
                                   const CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply& reply,
                                   bool* bindTestAnswered, const std::function<void(ILbMarshal*)>& sendOverTCP) {
    // Before any bind test the last GUID is all zero; a reply carrying zeros answers nothing.
    if (!loggedIn || lastBindTestGUID == GUID{} || reply.m_tTestGUID != lastBindTestGUID) return false;
    // The flag pointer is optional: a null one is skipped and the answer is still sent.
    if (bindTestAnswered != nullptr) *bindTestAnswered = true;
    CQspMarshal_Burrows_ClientToServer_RequestBindUDPRedirectPortPacketForward forward;
    // The forward message lives only for this call, so the sender must not keep the pointer.
    forward.Clear();
    // With an empty sender nothing goes out, but the match still counts and true is returned.
    if (sendOverTCP) sendOverTCP(&forward);
    return true;
}
