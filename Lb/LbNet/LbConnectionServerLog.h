#pragma once
// The connection server's log lines (to the error sink, when it logs): texts carry the
// connection id (and sometimes the socket) in decimal.
#include <cstdint>

#include "Lb/LbUtils/LbErrorSink.h"

// The unit the server's reports name.
#define LB_SERVER_UNIT LB_UNIT_PATH_NET("CLbConnectionServer.cpp")

void LbConnectionLogId(const char* text, uint32_t id);
void LbConnectionLogIdSocket(const char* text, uint32_t id, uintptr_t socket);
void LbConnectionLogText(const char* text);
// An exception caught on the server's thread, by the line that caught it.
void LbConnectionReportCaught(int line);
// Socket failures leave records on the thread's error stack; hand them on so it stays small.
void LbConnectionFlushErrorStack();
