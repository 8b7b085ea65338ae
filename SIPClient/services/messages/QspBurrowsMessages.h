#pragma once
// The relay service's messages: the classes, which the client sends and accepts over TCP
// and UDP, the values the client puts into them, and the answer to a bind-test reply.
// Fields are declared in wire order.
#include <cstdint>
#include <functional>
#include <span>

#include "SIPClient/services/messages/CQspMarshalMessage.h"
#include "SIPClient/services/messages/QspServiceCatalogue.h"

class CQspMarshal_Burrows_Ping : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 1;
    CQspMarshal_Burrows_Ping() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Burrows_Version : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 2;
    CQspMarshal_Burrows_Version() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U8(m_byProtocolMajor);
    QSP_MARSHAL_U8(m_byProtocolMinor);
    QSP_MARSHAL_U16(m_wVersionID);
};

class CQspMarshal_Burrows_ChallengeReply : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 100;
    CQspMarshal_Burrows_ChallengeReply() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_BLOCK(m_pReplyChallengeBlob);
    QSP_MARSHAL_TEXT(m_cSessionEncryptionKey);
};

class CQspMarshal_Burrows_Disconnect : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 101;
    CQspMarshal_Burrows_Disconnect() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwReason);
    QSP_MARSHAL_TEXT(m_cReasonPhrease);
};

class CQspMarshal_Burrows_ClientToServer_Hello : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 200;
    CQspMarshal_Burrows_ClientToServer_Hello() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwLoginHow);
    QSP_MARSHAL_TEXT(m_cUsername);
    QSP_MARSHAL_TEXT(m_cHost);
    QSP_MARSHAL_GUID(m_tExistingSessionID);
    QSP_MARSHAL_U32(m_dwAlgorithm);
    QSP_MARSHAL_U32(m_dwDesiredSessionTimeoutInSeconds);
    QSP_MARSHAL_BLOCK(m_pChallengeBlob);
};

class CQspMarshal_Burrows_ClientToServer_Ready : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 201;
    CQspMarshal_Burrows_ClientToServer_Ready() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Burrows_ClientToServer_RequestSinglePort : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 202;
    CQspMarshal_Burrows_ClientToServer_RequestSinglePort() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tRequestID);
};

class CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 203;
    CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tRequestID);
};

class CQspMarshal_Burrows_ClientToServer_RequestClosePort : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 204;
    CQspMarshal_Burrows_ClientToServer_RequestClosePort() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U16(m_wPort);
};

class CQspMarshal_Burrows_ClientToServer_RequestSendPacket : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 205;
    CQspMarshal_Burrows_ClientToServer_RequestSendPacket() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U16(m_wSendFromPort);
    QSP_MARSHAL_U32(m_dwDestinationIP);
    QSP_MARSHAL_U16(m_wDestinationPort);
    QSP_MARSHAL_BLOCK(m_pPacket);
};

class CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 206;
    CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tTestGUID);
};

class CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 207;
    CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwOnlyAllowFromIPAddress);
    QSP_MARSHAL_U16(m_wOnlyAllowFromPort);
};

class CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 208;
    CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tTestGUID);
};

class CQspMarshal_Burrows_ClientToServer_RequestBindUDPRedirectPortPacketForward : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 209;
    CQspMarshal_Burrows_ClientToServer_RequestBindUDPRedirectPortPacketForward() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Burrows_ClientToServer_RequestVeilcodeSecureConversationKey : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 210;
    CQspMarshal_Burrows_ClientToServer_RequestVeilcodeSecureConversationKey() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_TEXT(m_cRemoteUserAtHost);
    QSP_MARSHAL_GUID(m_tConversationSessionGUID);
};

class CQspMarshal_Burrows_ServerToClient_Challenge : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 300;
    CQspMarshal_Burrows_ServerToClient_Challenge() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwAlgorithm);
    QSP_MARSHAL_BLOCK(m_pChallengeBlob);
};

class CQspMarshal_Burrows_ServerToClient_Ready : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 301;
    CQspMarshal_Burrows_ServerToClient_Ready() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwServerExternalIPAddress);
    QSP_MARSHAL_U8(m_bStartNewSession);
    QSP_MARSHAL_GUID(m_tServerAssignedSessionID);
    QSP_MARSHAL_U32(m_dwServerSessionTimeoutInSeconds);
    QSP_MARSHAL_U16(m_wServerAssignedUDPRedirectPort);
};

class CQspMarshal_Burrows_ServerToClient_ReplyPortRequest : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 302;
    CQspMarshal_Burrows_ServerToClient_ReplyPortRequest() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tOriginalRequestID);
    QSP_MARSHAL_U16(m_wPortBase);
};

class CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 303;
    CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U16(m_wReceivedOnPort);
    QSP_MARSHAL_U32(m_dwSourceIP);
    QSP_MARSHAL_U16(m_wSourcePort);
    QSP_MARSHAL_BLOCK(m_pPacket);
};

class CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 304;
    CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwSourceIPAddress);
    QSP_MARSHAL_U16(m_wSourcePort);
    QSP_MARSHAL_GUID(m_tTestGUID);
};

class CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 305;
    CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tTestGUID);
};

class CQspMarshal_Burrows_ServerToClient_NotifyServerSupport : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 306;
    CQspMarshal_Burrows_ServerToClient_NotifyServerSupport() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwSupportFlags);
};

class CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 307;
    CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_TEXT(m_cRemoteUserAtHost);
    QSP_MARSHAL_GUID(m_tConversationSessionGUID);
    QSP_MARSHAL_U32(m_dwErrorCode);
    QSP_MARSHAL_TEXT(m_cErrorReason);
    QSP_MARSHAL_TEXT(m_cCipherKey);
};

// ---- the catalogue ----

// Every relay message with how the client uses it (QspServiceCatalogue.h), in id order.
std::span<const TQspServiceMessageInfo> QspGetBurrowsCatalogue();
// A new message of that id (reference count 1, released with Release), null for an id
// the catalogue does not have.
CQspMarshalMessage* QspCreateBurrowsMessage(uint32_t messageID);
// The ids the client reads from its TCP connection; any other id there drops it.
bool QspIsBurrowsAcceptedOverTCP(uint32_t messageID);
// The ids the client handles in a datagram from the server's redirect port; others are
// ignored.
bool QspIsBurrowsHandledOverUDP(uint32_t messageID);

// ---- values the client puts into its messages ----

// The request id of every single-port request (202): {1AF061BE-4D00-4443-8E73-0BA18DF55D3F}.
GUID QspGetBurrowsSinglePortRequestID();
// The request id of a port-pair request (203) for a line: {D1050E07-C5AE-4fdd-AC43-9067D113B50A}
// with Data1 replaced by the line number.
GUID QspGetBurrowsPortPairRequestID(uint32_t line);
// Protocol 1.0 and the low 16 bits of the program's version id.
void QspSetClientVersion(CQspMarshal_Burrows_Version* message, uint32_t versionID);
// Reason 200, "BYE".
void QspSetClientDisconnect(CQspMarshal_Burrows_Disconnect* message);

// The answer to a bind-test reply (305) that arrived over UDP and has been read. Nothing
// happens unless the client is logged in, a bind test has been sent (a non-zero GUID) and
// the reply's GUID equals, all 16 bytes, the one last put into a 208. Then the bind test is
// marked answered and a cleared 209 goes to `sendOverTCP`. True when it answered.
bool QspAnswerBurrowsBindTestReply(bool loggedIn, const GUID& lastBindTestGUID,
                                   const CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply& reply,
                                   bool* bindTestAnswered, const std::function<void(ILbMarshal*)>& sendOverTCP);
