#pragma once
// Every interface's ignoring base at once, for the units that still include them all; a
// component includes only the CLbIgnoring<Iface>.h of the interfaces it implements.
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSMSManagerSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspAudioManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspCodecManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspRTPManager.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspHTTPCalls.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspUSB.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspBurrows.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspHollo.h"
