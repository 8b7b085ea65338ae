/*
 * Default target resolution: only a literal-address host joins the call's destination list; other
 * hosts add nothing.
 */
#include "SIPClient/sip/dialog/IQspSIPCallHost.h"

#include "SIPClient/sip/dialog/CQspSIPCall.h"

void IQspSIPCallHost::ResolveTarget(CQspSIPCall& call, const CQspSIPURL& target) {
    const CLbIpAddress address = target.LiteralAddress();
    if (!address.IsEmpty()) call.m_destinations.push_back(address);
}
