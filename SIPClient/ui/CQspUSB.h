#pragma once
// The USB handset module lives in usb/; this name stays for its callers.
#include "SIPClient/ui/usb/CQspUSB.h"
