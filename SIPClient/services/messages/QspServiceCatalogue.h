#pragma once
// What the relay and audio-message catalogues share: the description of one message of a
// catalogue and the values both clients send in their Version and Disconnect messages.
#include <cstdint>

class CQspMarshalMessage;

// How the client uses a message (flags of TQspServiceMessageInfo::dwUse).
enum : uint32_t {
    eQspServiceSentOverTCP = 1,      // the client sends it on its TCP connection
    eQspServiceSentOverUDP = 2,      // the client sends it as a datagram
    eQspServiceAcceptedOverTCP = 4,  // the client reads it from its TCP connection
    eQspServiceAcceptedOverUDP = 8,  // the client handles it in a datagram
};

struct TQspServiceMessageInfo {
    uint32_t dwMessageID;
    const char* pszClassName;  // full class name, as in diagnostics
    uint32_t dwUse;
    CQspMarshalMessage* (*pfnCreate)();  // a new message, reference count 1
};

enum : uint32_t {
    QSP_SERVICE_PROTOCOL_MAJOR = 1,
    QSP_SERVICE_PROTOCOL_MINOR = 0,
    QSP_SERVICE_DISCONNECT_REASON_BYE = 200,
};
inline constexpr char kQspServiceDisconnectPhraseBye[] = "BYE";
