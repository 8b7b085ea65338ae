/*
 * Formats the connection server's log lines and passes them to the error sink, but only while
 * g_bErrorSinkLogging is set. The flag is checked before any string is built. Each string is built
 * inside a try block, so a failed allocation drops the line instead of throwing into the server
 * thread.
 */
#include "Lb/LbNet/LbConnectionServerLog.h"

#include <string>

#include "Lb/LbNet/CLbNetModule.h"
#include "Lb/LbUtils/CLbErrorStack.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

void LbConnectionLogId(const char* text, uint32_t id) {
    if (!g_bErrorSinkLogging) return;
    try {
        // Text and id are joined with no separator: a text of "id=" with id 42 gives "id=42".
        std::string message = text + std::to_string(id);
        LbErrorSinkNotifyMessage(message.c_str(), nullptr, 0);
    } catch (...) {}
}

void LbConnectionLogIdSocket(const char* text, uint32_t id, uintptr_t socket) {
    if (!g_bErrorSinkLogging) return;
    try {
        // Continuing the example above, socket 1234 gives "id=42 SOCKET=1234".
        std::string message = text + std::to_string(id) + " SOCKET=" + std::to_string(socket);
        LbErrorSinkNotifyMessage(message.c_str(), nullptr, 0);
    } catch (...) {}
}

void LbConnectionLogText(const char* text) {
    // No string is built here, so no try block is needed.
    if (g_bErrorSinkLogging) LbErrorSinkNotifyMessage(text, nullptr, 0);
}

void LbConnectionReportCaught(int line) {
    if (!g_bErrorSinkLogging) return;
    try {
        std::string text = "FATAL: FATAL EXCEPTION CAUGHT ON ";
        text += LB_SERVER_UNIT;
        text += " LINE ";
        text += std::to_string(line);
        LbErrorSinkNotifyMessage(text.c_str(), nullptr, 0);
    } catch (...) {}
}

void LbConnectionFlushErrorStack() {
    CLbErrorStack* stack = LbErrorStackGet();
    // The report-and-clear call runs only when the stack exists and holds records.
    if (stack != nullptr && stack->GetCount() != 0) LbErrorStackReportAndClear();
}
