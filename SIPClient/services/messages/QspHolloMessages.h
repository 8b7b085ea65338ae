#pragma once
// The audio-message service's messages: the classes, which the client sends and accepts,
// and the values the client puts into them. Ids 1, 2, 101, 200, 201 and 301 have the
// numbers and fields of the relay messages of those names but are classes of their own.
// Fields are declared in wire order. Everything travels over the client's TCP connection.
#include <cstdint>
#include <span>

#include "SIPClient/services/messages/CQspMarshalMessage.h"
#include "SIPClient/services/messages/QspServiceCatalogue.h"

class CQspMarshal_Hollo_Ping : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 1;
    CQspMarshal_Hollo_Ping() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Hollo_Version : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 2;
    CQspMarshal_Hollo_Version() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U8(m_byProtocolMajor);
    QSP_MARSHAL_U8(m_byProtocolMinor);
    QSP_MARSHAL_U16(m_wVersionID);
};

class CQspMarshal_Hollo_Disconnect : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 101;
    CQspMarshal_Hollo_Disconnect() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwReason);
    QSP_MARSHAL_TEXT(m_cReasonPhrease);
};

class CQspMarshal_Hollo_ClientToServer_Hello : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 200;
    CQspMarshal_Hollo_ClientToServer_Hello() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwLoginHow);
    QSP_MARSHAL_TEXT(m_cUsername);
    QSP_MARSHAL_TEXT(m_cHost);
    QSP_MARSHAL_GUID(m_tExistingSessionID);
    QSP_MARSHAL_U32(m_dwAlgorithm);
    QSP_MARSHAL_U32(m_dwDesiredSessionTimeoutInSeconds);
    QSP_MARSHAL_BLOCK(m_pChallengeBlob);
};

class CQspMarshal_Hollo_ClientToServer_Ready : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 201;
    CQspMarshal_Hollo_ClientToServer_Ready() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Hollo_ServerToClient_Ready : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 301;
    CQspMarshal_Hollo_ServerToClient_Ready() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwServerExternalIPAddress);
    QSP_MARSHAL_U8(m_bStartNewSession);
    QSP_MARSHAL_GUID(m_tServerAssignedSessionID);
    QSP_MARSHAL_U32(m_dwServerSessionTimeoutInSeconds);
    QSP_MARSHAL_U16(m_wServerAssignedUDPRedirectPort);
};

class CQspMarshal_Hollo_ClientToServer_RequestPlayList : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 400;
    CQspMarshal_Hollo_ClientToServer_RequestPlayList() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Hollo_ClientToServer_RequestVOXFileData : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 401;
    CQspMarshal_Hollo_ClientToServer_RequestVOXFileData() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tRequestID);
    QSP_MARSHAL_GUID(m_tFileID);
    QSP_MARSHAL_U32(m_dwDataOffsetInFile);
    QSP_MARSHAL_U32(m_dwBytesRequested);
};

class CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 402;
    CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tGroupID);
    QSP_MARSHAL_GUID(m_tFileID);
    QSP_MARSHAL_U32(m_dwSuccessfulPlaysBegin);
    QSP_MARSHAL_U32(m_dwSuccessfulPlaysDuring);
    QSP_MARSHAL_U32(m_dwSuccessfulPlaysEnd);
};

class CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 500;
    CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_U32(m_dwExpectedPlayListEntriesToFollow);
    QSP_MARSHAL_U32(m_dwPlayBeginAdEveryNCalls);
    QSP_MARSHAL_U32(m_dwPlayEndAdEveryNCalls);
    QSP_MARSHAL_U32(m_dwPlayDuringAdAfterNSecondsIntoCall);
    QSP_MARSHAL_U32(m_dwPlayDuringAdEveryNSecondsAfterFirstPlay);
};

class CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 501;
    CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tFileGroupID);
    QSP_MARSHAL_GUID(m_tFileID);
    QSP_MARSHAL_TEXT(m_cFriendlyName);
    QSP_MARSHAL_U32(m_dwFileType);
    QSP_MARSHAL_U32(m_dwFileFormat);
    QSP_MARSHAL_U32(m_dwFileSizeInBytes);
    QSP_MARSHAL_U32(m_dwWeight);
    QSP_MARSHAL_U32(m_dwPlaysRemainingBegin);
    QSP_MARSHAL_U32(m_dwPlaysRemainingDuring);
    QSP_MARSHAL_U32(m_dwPlaysRemainingEnd);
    QSP_MARSHAL_TEXT(m_cMessageText);
    QSP_MARSHAL_TEXT(m_cMessageURL);
    QSP_MARSHAL_U32(m_dwMessageDisplayTimeInSeconds);
    QSP_MARSHAL_U32(m_dwMessageFlags);
};

class CQspMarshal_Hollo_ServerToClient_NotifyPlayListEnd : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 502;
    CQspMarshal_Hollo_ServerToClient_NotifyPlayListEnd() : CQspMarshalMessage(kMessageID) {}
};

class CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData : public CQspMarshalMessage {
public:
    static constexpr uint32_t kMessageID = 503;
    CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData() : CQspMarshalMessage(kMessageID) {}
    QSP_MARSHAL_GUID(m_tRequestID);
    QSP_MARSHAL_U32(m_dwReadStatus);
    QSP_MARSHAL_BLOCK(m_pBlob);
};

// ---- the catalogue ----

// Every audio-message message with how the client uses it, in id order.
std::span<const TQspServiceMessageInfo> QspGetHolloCatalogue();
// A new message of that id (reference count 1, released with Release), null for an id
// the catalogue does not have.
CQspMarshalMessage* QspCreateHolloMessage(uint32_t messageID);
// The ids the client reads; any other id drops the connection.
bool QspIsHolloAccepted(uint32_t messageID);

// ---- values the client puts into its messages ----

// Protocol 1.0 and the low 16 bits of the program's version id.
void QspSetClientVersion(CQspMarshal_Hollo_Version* message, uint32_t versionID);
// Reason 200, "BYE".
void QspSetClientDisconnect(CQspMarshal_Hollo_Disconnect* message);
// The service has no login or challenge step: everything zero or empty but the configured
// server host text.
void QspSetClientHello(CQspMarshal_Hollo_ClientToServer_Hello* message, const CLbString& host);
