/*
 * Encodes and decodes classic STUN messages, meaning the 20-byte header with IPv4 address,
 * CHANGE-REQUEST, USERNAME, PASSWORD, ERROR-CODE, UNKNOWN-ATTRIBUTES and MESSAGE-INTEGRITY
 * attributes, to and from one TSTUNMessage record. Decode fills the record from a datagram; on any
 * malformed part it resets the record and leaves the reason in decodeError. IsValid judges whether
 * the record is complete for its type. GetEncodedSize and Encode must agree byte for byte, since
 * Encode allocates exactly that size. MESSAGE-INTEGRITY is an HMAC-SHA1 keyed with a process-wide
 * key that a mutex guards.
 */
#include "SIPClient/nat/TSTUNMessage.h"

#include <cstring>
#include <mutex>

#include "Lb/LbUtils/CLbSHA1.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Sent in place of a real digest until one is computed; never checked by a peer.
constexpr char kPlaceholderIntegrity[] = "thtv-ewo-fakwsoudhpr";
// The placeholder must be exactly the digest size, because Reset copies kIntegritySize bytes from
// it into messageIntegrity.
static_assert(sizeof(kPlaceholderIntegrity) - 1 == TSTUNMessage::kIntegritySize);

std::mutex g_keyMutex;
// Shared by every message in the process and only touched under g_keyMutex.
CLbString g_integrityKey(TSTUNMessage::kDefaultIntegrityKey);

// Multi-byte fields are big-endian and are read and written one byte at a time, so the buffer's
// alignment never matters.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint8_t* Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
    return p + 2;
}
uint8_t* Put32(uint8_t* p, uint32_t v) {
    p = Put16(p, v >> 16);
    return Put16(p, v & 0xFFFF);
}
// Rounds up to a multiple of four, as attribute values are padded: 5 becomes 8, 8 stays 8, 0 stays
// 0.
uint32_t Padded(uint32_t n) { return (n + 3) & ~3u; }

// The key is copied out under the lock for each digest, so a concurrent SetIntegrityKey cannot
// change it midway.
void ComputeIntegrity(const uint8_t* bytes, uint32_t length, uint8_t* digest) {
    CLbString key = TSTUNMessage::GetIntegrityKey();
    LbHmacSHA1(bytes, length, key.GetUTF8(), static_cast<uint32_t>(key.GetLength()), digest);
}

// Returns null for empty or missing input; the setters then store length 0, so pointer and length
// never disagree.
uint8_t* CopyBytes(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(LbHeapAlloc(length));
    if (copy != nullptr) std::memcpy(copy, bytes, length);
    return copy;
}

// The 12 bytes written here are what GetEncodedSize counts for each non-empty address attribute.
uint8_t* PutAddress(uint8_t* p, uint16_t attr, const CLbIpAddress& address) {
    p = Put16(p, attr);
    p = Put16(p, 8);
    *p++ = 0;
    *p++ = 1;  // IPv4
    p = Put16(p, address.GetPort());
    return Put32(p, address.GetAddress());
}

uint8_t* PutBytes(uint8_t* p, uint16_t attr, const uint8_t* bytes, uint32_t length) {
    p = Put16(p, attr);
    p = Put16(p, Padded(length));
    if (length > 0) std::memcpy(p, bytes, length);
    return p + Padded(length);  // the buffer is zero-filled, so padding is zero
}

}  // namespace

void TSTUNMessage::SetIntegrityKey(const CLbString& key) {
    std::lock_guard<std::mutex> guard(g_keyMutex);
    // A private copy: the text's bytes may be shared with the caller's thread.
    g_integrityKey = CLbString(key.IsEmpty() ? kDefaultIntegrityKey : key.GetUTF8());
}

CLbString TSTUNMessage::GetIntegrityKey() {
    std::lock_guard<std::mutex> guard(g_keyMutex);
    // A fresh copy made under the lock; the caller's value stays fixed even if the key is replaced
    // afterwards.
    CLbString copy(g_integrityKey.GetUTF8());
    return copy;
}

TSTUNMessage::TSTUNMessage()
    : type(kTypeNone), changeIP(0), changePort(0), username(nullptr), usernameLength(0), password(nullptr),
      passwordLength(0), hasMessageIntegrity(0), errorCode(0), unknownAttributes(11), decodeError("") {
    Reset();
}

TSTUNMessage::~TSTUNMessage() {
    LbHeapFree(&username);
    LbHeapFree(&password);
}

void TSTUNMessage::Reset() {
    type = kTypeNone;
    GUID id;
    LbCreateGuid(&id);
    static_assert(sizeof(GUID) == kTransactionIdSize);
    // A newly created GUID becomes the 16-byte transaction id, so each Reset, including the one
    // inside every Decode and Fail, replaces it.
    std::memcpy(transactionId, &id, kTransactionIdSize);
    mappedAddress.Clear();
    responseAddress.Clear();
    changeIP = 0;
    changePort = 0;
    changedAddress.Clear();
    sourceAddress.Clear();
    LbHeapFree(&username);
    usernameLength = 0;
    LbHeapFree(&password);
    passwordLength = 0;
    hasMessageIntegrity = 0;
    std::memcpy(messageIntegrity, kPlaceholderIntegrity, kIntegritySize);
    errorReason.Empty();
    errorCode = 0;
    unknownAttributes.RemoveAll();
    reflectedFrom.Clear();
    decodeError = "";
}

void TSTUNMessage::SetUsername(const uint8_t* bytes, uint32_t length) {
    LbHeapFree(&username);
    username = CopyBytes(bytes, length);
    usernameLength = username != nullptr ? length : 0;
}

void TSTUNMessage::SetPassword(const uint8_t* bytes, uint32_t length) {
    LbHeapFree(&password);
    password = CopyBytes(bytes, length);
    passwordLength = password != nullptr ? length : 0;
}

bool TSTUNMessage::Fail(const char* reason) {
    // Resetting drops any fields parsed before the fault, so a failed decode never leaves a
    // half-filled record; the reason is set after Reset because Reset clears it.
    Reset();
    decodeError = reason;
    return false;
}

bool TSTUNMessage::Decode(const uint8_t* data, uint32_t length, uint32_t* used) {
    Reset();
    if (data == nullptr || length == 0) return Fail("no data");
    if (length < kHeaderSize) return Fail("shorter than the 20-byte header");
    // The type is checked before any attribute, so a datagram of another protocol is refused
    // without its body being read.
    uint32_t t = Get16(data);
    switch (t) {
    case kBindingRequest:
    case kBindingResponse:
    case kBindingErrorResponse:
    case kSharedSecretRequest:
    case kSharedSecretResponse:
    case kSharedSecretErrorResponse:
        break;
    default:
        return Fail("not a message type of classic STUN");
    }
    uint32_t declared = Get16(data + 2);
    if (length - kHeaderSize > declared) return Fail("datagram longer than its message length");
    type = t;
    std::memcpy(transactionId, data + 4, kTransactionIdSize);

    uint32_t pos = kHeaderSize;
    while (pos < length) {
        uint32_t remaining = length - pos;
        if (remaining < 4) return Fail("attribute header cut short");
        uint16_t attr = Get16(data + pos);
        uint32_t attrLength = Get16(data + pos + 2);
        const uint8_t* value = data + pos + 4;
        // remaining is at least 4 here, so remaining - 4 cannot wrap; an attribute claiming more
        // bytes than are left ends the decode.
        if (attrLength > remaining - 4) return Fail("attribute longer than the bytes that remain");
        switch (attr) {
        case kAttrMappedAddress:
        case kAttrResponseAddress:
        case kAttrSourceAddress:
        case kAttrChangedAddress:
        case kAttrReflectedFrom: {
            if (attrLength < 8) return Fail("address attribute shorter than 8 bytes");
            if (value[1] != 1) return Fail("address family is not IPv4");
            uint16_t port = Get16(value + 2);
            uint32_t address = Get32(value + 4);
            // Because zero is refused, a decoded address attribute is never empty, and emptiness
            // reliably means the attribute was absent, as IsValid assumes.
            if (address == 0 || port == 0) return Fail("address or port is zero");
            CLbIpAddress* target = attr == kAttrMappedAddress     ? &mappedAddress
                                   : attr == kAttrResponseAddress ? &responseAddress
                                   : attr == kAttrSourceAddress   ? &sourceAddress
                                   : attr == kAttrChangedAddress  ? &changedAddress
                                                                  : &reflectedFrom;
            target->Set(address, port);
            break;
        }
        case kAttrChangeRequest: {
            if (attrLength < 4) return Fail("CHANGE-REQUEST shorter than 4 bytes");
            uint32_t flags = Get32(value);
            if (flags == 0) return Fail("CHANGE-REQUEST without a flag");
            changeIP = (flags & kChangeIP) != 0 ? 1 : 0;
            changePort = (flags & kChangePort) != 0 ? 1 : 0;
            break;
        }
        case kAttrUsername:
        case kAttrPassword:
            if (attrLength == 0) return Fail("empty USERNAME or PASSWORD");
            if (attr == kAttrUsername) SetUsername(value, attrLength);
            else SetPassword(value, attrLength);
            break;
        case kAttrMessageIntegrity: {
            if (attrLength != kIntegritySize) return Fail("MESSAGE-INTEGRITY is not 20 bytes");
            std::memcpy(messageIntegrity, value, kIntegritySize);
            hasMessageIntegrity = 1;
            uint8_t digest[kIntegritySize];
            // The digest covers the pos bytes before this attribute's header, the same prefix
            // Encode signs when it writes MESSAGE-INTEGRITY last.
            ComputeIntegrity(data, pos, digest);
            if (std::memcmp(digest, value, kIntegritySize) != 0) return Fail("MESSAGE-INTEGRITY does not match");
            break;
        }
        case kAttrErrorCode: {
            if (attrLength < 4) return Fail("ERROR-CODE shorter than 4 bytes");
            // The class comes from the low three bits of the third byte and the number from the
            // fourth; class 4 with number 20 gives errorCode 420.
            uint32_t errorClass = value[2] & 7;
            uint32_t number = value[3];
            if (errorClass > 6 || number > 99) return Fail("ERROR-CODE out of range");
            errorCode = errorClass * 100 + number;
            // The phrase may carry zero padding; the text ends at the first NUL.
            uint32_t phraseLength = attrLength - 4;
            const uint8_t* phrase = value + 4;
            uint32_t textLength = 0;
            while (textLength < phraseLength && phrase[textLength] != 0) ++textLength;
            errorReason.Empty();
            if (textLength > 0) errorReason.Append(reinterpret_cast<const char*>(phrase), static_cast<int>(textLength));
            break;
        }
        case kAttrUnknownAttributes: {
            if (attrLength % 2 != 0) return Fail("UNKNOWN-ATTRIBUTES has an odd length");
            unknownAttributes.RemoveAll();
            uint32_t last = 0x10000;  // no 16-bit number equals it
            // Only consecutive repeats are dropped: numbers 0x000A, 0x000B, 0x000B give a list of
            // two.
            for (uint32_t i = 0; i < attrLength; i += 2) {
                uint16_t number = Get16(value + i);
                // An odd count is filled to 32 bits by repeating a number; keep it once.
                if (number != last) unknownAttributes.AddTail(number);
                last = number;
            }
            break;
        }
        default:
            break;  // attributes this client does not know are stepped over
        }
        // Padding is stepped over; a final attribute whose padding is cut off ends the loop
        // instead of failing: with 6 bytes left and attrLength 2, step is 8, so pos jumps to
        // length.
        uint32_t step = 4 + Padded(attrLength);
        pos = step > remaining ? length : pos + step;
    }
    decodeError = "";
    // The whole datagram counts as used, since one datagram holds one message.
    if (used != nullptr) *used = length;
    return true;
}

bool TSTUNMessage::IsValid() const {
    switch (type) {
    case kBindingRequest:
    case kSharedSecretRequest:
    case kSharedSecretResponse:
        return true;
    case kBindingResponse:
        return !mappedAddress.IsEmpty() && !changedAddress.IsEmpty();
    case kBindingErrorResponse:
    case kSharedSecretErrorResponse:
        if (errorCode < 100 || errorCode > 699) return false;
        // Error code 420 (unknown attribute) is only complete with a non-empty UNKNOWN-ATTRIBUTES
        // list.
        return errorCode != 420 || !unknownAttributes.IsEmpty();
    default:
        return false;
    }
}

uint32_t TSTUNMessage::GetEncodedSize() const {
    uint32_t size = kHeaderSize;
    // Sizes mirror Encode: 12 per address, 8 for CHANGE-REQUEST, 4 plus the padded value for
    // USERNAME and PASSWORD, 8 plus the padded phrase for ERROR-CODE, and 24 for
    // MESSAGE-INTEGRITY; a change in one function must be made in the other.
    for (const CLbIpAddress* a : {&mappedAddress, &responseAddress, &changedAddress, &sourceAddress, &reflectedFrom}) {
        if (!a->IsEmpty()) size += 12;
    }
    if (HasChangeRequest()) size += 8;
    if (username != nullptr) size += 4 + Padded(usernameLength);
    if (password != nullptr) size += 4 + Padded(passwordLength);
    if (errorCode != 0) size += 8 + Padded(static_cast<uint32_t>(errorReason.GetLength()));
    if (hasMessageIntegrity != 0) size += 4 + kIntegritySize;
    return size;
}

uint8_t* TSTUNMessage::Encode(uint32_t* length) const {
    if (length != nullptr) *length = 0;
    // An incomplete record is never encoded; the caller gets null with length 0.
    if (!IsValid()) return nullptr;
    uint32_t size = GetEncodedSize();
    // The message length field has 16 bits; a record that cannot fit is not sent.
    if (size - kHeaderSize > 0xFFFF) return nullptr;
    auto* buffer = static_cast<uint8_t*>(LbHeapAlloc(size));
    if (buffer == nullptr) return nullptr;
    uint8_t* p = Put16(buffer, type);
    p = Put16(p, size - kHeaderSize);
    std::memcpy(p, transactionId, kTransactionIdSize);
    p += kTransactionIdSize;
    if (!mappedAddress.IsEmpty()) p = PutAddress(p, kAttrMappedAddress, mappedAddress);
    if (!responseAddress.IsEmpty()) p = PutAddress(p, kAttrResponseAddress, responseAddress);
    if (HasChangeRequest()) {
        p = Put16(p, kAttrChangeRequest);
        p = Put16(p, 4);
        p = Put32(p, (changeIP != 0 ? kChangeIP : 0) | (changePort != 0 ? kChangePort : 0));
    }
    if (!changedAddress.IsEmpty()) p = PutAddress(p, kAttrChangedAddress, changedAddress);
    if (!sourceAddress.IsEmpty()) p = PutAddress(p, kAttrSourceAddress, sourceAddress);
    if (username != nullptr) p = PutBytes(p, kAttrUsername, username, usernameLength);
    if (password != nullptr) p = PutBytes(p, kAttrPassword, password, passwordLength);
    if (errorCode != 0) {
        uint32_t reasonLength = static_cast<uint32_t>(errorReason.GetLength());
        p = Put16(p, kAttrErrorCode);
        p = Put16(p, 4 + Padded(reasonLength));
        p = Put16(p, 0);
        *p++ = static_cast<uint8_t>(errorCode / 100);
        *p++ = static_cast<uint8_t>(errorCode % 100);
        if (reasonLength > 0) std::memcpy(p, errorReason.GetUTF8(), reasonLength);
        p += Padded(reasonLength);
    }
    // REFLECTED-FROM goes before MESSAGE-INTEGRITY, which must stay last because its digest covers
    // every earlier byte.
    if (!reflectedFrom.IsEmpty()) p = PutAddress(p, kAttrReflectedFrom, reflectedFrom);
    if (hasMessageIntegrity != 0) {
        p = Put16(p, kAttrMessageIntegrity);
        p = Put16(p, kIntegritySize);
        // size - 24 is the offset of this attribute's header, so the HMAC covers all earlier bytes
        // and the digest fills the last 20 bytes of the buffer.
        ComputeIntegrity(buffer, size - 4 - kIntegritySize, p);
    }
    if (length != nullptr) *length = size;
    // The heap block belongs to the caller, who frees it with LbHeapFree or hands it on.
    return buffer;
}

bool TSTUNMessage::DecodeBindingAnswer(const uint8_t* data, uint32_t length,
                                       const uint8_t (&requestId)[kTransactionIdSize]) {
    // Accepts only a success answer to the request whose id is given; an answer to an earlier
    // request fails the id compare, and an error response fails even though it decodes.
    return Decode(data, length, nullptr) && IsValid() && !IsErrorResponse() &&
           std::memcmp(transactionId, requestId, kTransactionIdSize) == 0 && type == kBindingResponse &&
           mappedAddress.GetPort() != 0 && changedAddress.GetPort() != 0;
}
