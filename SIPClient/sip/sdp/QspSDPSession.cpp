/*
 * Holds a session's fixed bindings from payload number to codec and rewrites a codec list to
 * honour them. QspSDPBind adds pairs to session.bound. QspSDPBoundPayloads gives each bound codec
 * its bound number and moves any unbound codec whose number a binding holds to a free dynamic
 * number.
 */
#include "SIPClient/sip/sdp/QspSDP.h"

namespace {

constexpr int32_t kSessionFirstDynamic = 96;
constexpr int32_t kSessionLastDynamic = 127;

const TQspSDPBinding* BindingOfNumber(const TQspSDPSession& session, int32_t payload) {
    for (const TQspSDPBinding& b : session.bound)
        if (b.payload == payload) return &b;
    return nullptr;
}

// A negative internal number matches no binding.
const TQspSDPBinding* BindingOfCodec(const TQspSDPSession& session, int32_t internalNumber) {
    if (internalNumber < 0) return nullptr;
    for (const TQspSDPBinding& b : session.bound)
        if (b.internalNumber == internalNumber) return &b;
    return nullptr;
}

}  // namespace

void QspSDPBind(TQspSDPSession* session, int32_t payload, int32_t internalNumber) {
    // Refuses numbers outside 0..127 and any pair whose number or codec is already bound, so the
    // first binding wins.
    if (session == nullptr || payload < 0 || payload > kSessionLastDynamic) return;
    if (BindingOfNumber(*session, payload) != nullptr || BindingOfCodec(*session, internalNumber) != nullptr) return;
    session->bound.push_back({payload, internalNumber});
}

void QspSDPBoundPayloads(const TQspSDPSession& session, std::vector<TQspSDPCodec>* codecs, int32_t* eventPayload) {
    if (codecs == nullptr || eventPayload == nullptr) return;
    // Every number the table ends with, so a moved one lands on none of them.
    auto taken = [&](int32_t payload, const int32_t* self) {
        if (BindingOfNumber(session, payload) != nullptr) return true;
        for (const TQspSDPCodec& c : *codecs)
            if (&c.payload != self && c.payload == payload) return true;
        return eventPayload != self && *eventPayload == payload;
    };
    auto place = [&](int32_t* payload, int32_t internalNumber) {
        // A negative number marks an absent codec or event and is left as it is.
        if (*payload < 0) return;
        if (const TQspSDPBinding* own = BindingOfCodec(session, internalNumber)) {
            *payload = own->payload;
            return;
        }
        const TQspSDPBinding* other = BindingOfNumber(session, *payload);
        if (other == nullptr) return;
        // Takes the lowest number in 96..127 that no binding, other codec or the event uses. With
        // 96 bound and 97 on another codec, the clash moves to 98; with none free the number
        // stays.
        for (int32_t free = kSessionFirstDynamic; free <= kSessionLastDynamic; ++free) {
            if (!taken(free, payload)) {
                *payload = free;
                return;
            }
        }
    };
    // The bound ones first: a moved number must not land on a number a bound one then takes.
    for (TQspSDPCodec& c : *codecs)
        if (BindingOfCodec(session, c.internalNumber) != nullptr) place(&c.payload, c.internalNumber);
    if (BindingOfCodec(session, kQspSDPTelephoneEventCodec) != nullptr) place(eventPayload, kQspSDPTelephoneEventCodec);
    for (TQspSDPCodec& c : *codecs)
        if (BindingOfCodec(session, c.internalNumber) == nullptr) place(&c.payload, c.internalNumber);
    if (BindingOfCodec(session, kQspSDPTelephoneEventCodec) == nullptr) place(eventPayload, kQspSDPTelephoneEventCodec);
}
