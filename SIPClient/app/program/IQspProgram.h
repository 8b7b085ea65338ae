#pragma once
// What a component may ask of the running program without knowing the program's module: the
// shared connection server, the program's folder, the headless switch, the quit and close
// requests, and the hand-overs of a later start (a dial string, a command's answer). The
// program's module implements it and installs itself at start; components look it up each time
// they ask, so a component that runs without a program (tests) sees null and does without.
#include <string>

#include "Lb/LbUtils/CLbString.h"

class CLbConnectionServer;

class IQspProgram {
public:
    virtual ~IQspProgram() = default;

    // The connection server every component opens its sockets through.
    virtual CLbConnectionServer& GetConnectionServer() = 0;
    // The directory of the program file (library path form, "\" separators).
    virtual CLbString GetProgramDirectory() const = 0;
    // Whether the program runs without its window ("-headless", or hidden by the UI).
    virtual bool IsHeadless() const = 0;
    virtual void SetHeadless(bool headless) = 0;
    // Ends the program's message loop; callable from any thread. False when it cannot be posted.
    virtual bool PostQuit() = 0;
    // Whether a close was asked (a signal, or a later start): the UI then ends as its user would.
    virtual bool IsCloseRequested() const = 0;
    // The dial string a start handed over; emptied by the taking.
    virtual CLbString TakePendingDialString() = 0;
    // The outcome of the call-control command being carried out, for its sender.
    virtual void SetCommandResult(bool done, const std::string& text) = 0;
    // Reads the network settings again after the user changed them; false when they do not load.
    virtual bool LoadNetworkSettings() = 0;
    // Empties the program's settings key, keeping a copy; false (nothing removed) without one.
    virtual bool CleanRegistry() = 0;
};

// The running program; null before it installed itself and after it left.
IQspProgram* QspGetProgram();
// Installs the program (null removes it). The caller keeps ownership.
void QspSetProgram(IQspProgram* program);
// Whether the running program is headless; false without one.
bool QspIsHeadless();
