#pragma once
// One classic STUN message (RFC 3489) as a plain record, with a decoder from a received
// datagram and an encoder into a new library heap block.
//
// The decoder treats every datagram as hostile: each length is checked before the bytes it
// covers are read, and a datagram that is not a well-formed message of the accepted types is
// refused as a whole (the record is reset and GetDecodeError names the reason). Attribute
// values are read up to their declared length and the cursor then skips the padding to the
// next 32-bit boundary, so newer peers' unaligned attributes are stepped over, not misread.
//
// MESSAGE-INTEGRITY is HMAC-SHA1 under one process-wide key (SetIntegrityKey); the clients
// never set it on what they send, but a received one is checked.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"

struct TSTUNMessage {
    enum : uint32_t {
        kTypeNone = 0xFFFF,
        kBindingRequest = 0x0001,
        kBindingResponse = 0x0101,
        kBindingErrorResponse = 0x0111,
        kSharedSecretRequest = 0x0002,
        kSharedSecretResponse = 0x0102,
        kSharedSecretErrorResponse = 0x0112,
    };
    enum : uint16_t {
        kAttrMappedAddress = 1,
        kAttrResponseAddress = 2,
        kAttrChangeRequest = 3,
        kAttrSourceAddress = 4,
        kAttrChangedAddress = 5,
        kAttrUsername = 6,
        kAttrPassword = 7,
        kAttrMessageIntegrity = 8,
        kAttrErrorCode = 9,
        kAttrUnknownAttributes = 10,
        kAttrReflectedFrom = 11,
    };
    static constexpr uint32_t kHeaderSize = 20;
    static constexpr uint32_t kTransactionIdSize = 16;
    static constexpr uint32_t kIntegritySize = 20;
    static constexpr uint8_t kChangeIP = 4;
    static constexpr uint8_t kChangePort = 2;
    // The integrity key when the installation sets none.
    static constexpr const char* kDefaultIntegrityKey = "Dizere";

    TSTUNMessage();
    ~TSTUNMessage();
    TSTUNMessage(const TSTUNMessage&) = delete;
    TSTUNMessage& operator=(const TSTUNMessage&) = delete;

    // Type none, a new transaction id, every attribute absent, the placeholder integrity value,
    // error code 0, no unknown attributes. Also run by the constructor and by every failed decode.
    void Reset();
    // True when data holds one acceptable message; *used = length then. False (record reset,
    // reason in GetDecodeError) otherwise. used may be null.
    bool Decode(const uint8_t* data, uint32_t length, uint32_t* used);
    // Decode, and true only for the Binding Response to the request of `requestId` that names
    // both a mapped and a changed address (with ports): the one answer the clients act on.
    bool DecodeBindingAnswer(const uint8_t* data, uint32_t length, const uint8_t (&requestId)[kTransactionIdSize]);
    // A new library heap block with the encoded message (free with LbHeapFree) and its length;
    // null and 0 when the record is not valid.
    uint8_t* Encode(uint32_t* length) const;
    bool IsValid() const;
    bool IsErrorResponse() const { return type == kBindingErrorResponse || type == kSharedSecretErrorResponse; }
    bool HasChangeRequest() const { return changeIP != 0 || changePort != 0; }
    uint32_t GetEncodedSize() const;
    // Why the last Decode failed; empty after a success.
    const char* GetDecodeError() const { return decodeError; }

    void SetUsername(const uint8_t* bytes, uint32_t length);
    void SetPassword(const uint8_t* bytes, uint32_t length);

    // The key of MESSAGE-INTEGRITY for every message of the process; empty restores the default.
    static void SetIntegrityKey(const CLbString& key);
    static CLbString GetIntegrityKey();

    uint32_t type;
    uint8_t transactionId[kTransactionIdSize];
    CLbIpAddress mappedAddress;
    CLbIpAddress responseAddress;
    uint8_t changeIP;
    uint8_t changePort;
    CLbIpAddress changedAddress;
    CLbIpAddress sourceAddress;
    uint8_t* username;  // library heap copy, null when absent
    uint32_t usernameLength;
    uint8_t* password;
    uint32_t passwordLength;
    uint8_t hasMessageIntegrity;
    uint8_t messageIntegrity[kIntegritySize];
    CLbString errorReason;
    uint32_t errorCode;  // class x 100 + number; 0 = none
    CLbList<uint16_t> unknownAttributes;
    CLbIpAddress reflectedFrom;

private:
    bool Fail(const char* reason);
    const char* decodeError;
};
