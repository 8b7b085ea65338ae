#pragma once
// Error sinks: outside diagnostic libraries that receive the library's reports.
#include <atomic>
#include <cstdint>
#include <string>

#include "Lb/LbUtils/CLbErrorStack.h"

// The object a sink library hands out through its exported "LbGetErrorSink".
// The slot order is the contract with sink libraries.
class ILbErrorSink {
public:
    virtual void Release() = 0;
    virtual void Reserved() = 0;  // never called by the program
    virtual void NotifyMessage(const char* text, const char* detail, uint32_t value) = 0;
    virtual void NotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement* record) = 0;
    virtual void NotifyErrorStack(const CLbErrorStack* stack) = 0;

protected:
    ~ILbErrorSink() = default;
};

extern "C" typedef ILbErrorSink* (*PFNLbGetErrorSink)();

// Process-wide flag: true once a sink library has loaded; never cleared.
extern std::atomic<bool> g_bErrorSinkLogging;

void LbSetErrorSinkRegistryKey(const char* keyPath);
void LbLoadErrorSinks();
struct STLbErrorSinkEntry;
STLbErrorSinkEntry* LbLoadErrorSink(const char* libraryPath);
void LbReleaseErrorSinks();
void LbErrorSinkNotifyMessage(const char* text, const char* detail, uint32_t value);
void LbErrorSinkNotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement* record);
void LbErrorSinkNotifyErrorStack(const CLbErrorStack* stack);

// Test seam: install a sink object directly (no library); switches logging on.
void LbErrorSinkInstallForTest(ILbErrorSink* sink);

// Sends "FATAL: UNHANDLED EXCEPTION ON <unitPath> LINE <line>" when logging is on.
void LbReportUnhandledException(const char* unitPath, int line);

// Build paths of the units that send the catch-all report.
#define LB_UNIT_PATH_UTILS(file) "W:\\Works\\Library\\Lb\\Source\\Lb\\LbUtils\\" file
#define LB_UNIT_PATH_NET(file) "W:\\Works\\Library\\Lb\\Source\\Lb\\LbNet\\" file
#define LB_UNIT_PATH_CODEC(file) "W:\\Works\\Library\\Lb\\Source\\Lb\\LbCodec\\" file

// The catch-all handler that guards library operations:
//   try { ... } LB_CATCH_ALL(LB_UNIT_PATH_UTILS("CLbString.cpp"))
#define LB_CATCH_ALL(unitPath)                          \
    catch (...) {                                       \
        LbReportUnhandledException(unitPath, __LINE__); \
    }

// Test seam: releases the sinks, switches logging off and lets LbLoadErrorSinks run again.
void LbErrorSinkResetLoadedForTest();
