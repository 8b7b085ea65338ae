// The registration driver and the UDP keep-alive to the proxy.
#include "SIPClient/sip/CQspSIPProtocol.h"

// Not done yet: no REGISTER is sent.
void CQspSIPProtocol::RunRegistrationDriver() {}
