#pragma once
// How a component reaches its peers: by the module GUID text under which each one registered
// its own interface. A found peer is the peer's proxy (its calls run on the peer's thread) and
// is held with one reference until the component lets it go at its stage 5.
#include "Lb/LbUtils/CLbProxy.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/app/logging/QspLog.h"

template <class I>
I* QspFindPeer(const char* moduleGUIDText) {
    I* peer = static_cast<I*>(CLbProxyRegistrar::GetInstance()->FindProxy(moduleGUIDText));
    if (peer != nullptr) peer->Reference();
    return peer;
}

template <class I>
void QspReleasePeer(I*& peer) {
    if (peer == nullptr) return;
    peer->Unreference();
    peer = nullptr;
}

// The object behind a peer, for the calls a component makes on the caller's own thread (the
// per-frame media calls): the proxy's bound target, or the peer itself when it is no proxy (a
// peer wired in directly). No reference is taken: the proxy's reference keeps the target.
template <class I>
I* QspDirectPeer(I* peer) {
    auto* proxy = dynamic_cast<CLbProxy*>(peer);
    if (proxy == nullptr) return peer;
    return proxy->GetTarget() != nullptr ? static_cast<I*>(proxy->GetTarget()) : nullptr;
}

// One start-up line per component: how many of the peers it looks for were found.
template <class... P>
void QspLogPeersFound(const char* component, P*... peers) {
    int found = ((peers != nullptr ? 1 : 0) + ... + 0);
    CLbString line(component);
    line += ": found ";
    line += found;
    line += " of ";
    line += static_cast<int>(sizeof...(peers));
    line += " peers";
    QspLogLine(line);
}
