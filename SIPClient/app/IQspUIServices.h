#pragma once
// What the frame asks of the user before the user interface runs: a question in a message box
// and a choice from a list. The user interface installs its own implementation (not when the
// program runs with "-headless"); until then the headless one answers from presets and writes
// to stderr.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"

// Message box buttons and icons (the flag values of the system's message box).
constexpr uint32_t QSP_MB_OK = 0x00;
constexpr uint32_t QSP_MB_YESNO = 0x04;
constexpr uint32_t QSP_MB_ICONHAND = 0x10;
constexpr uint32_t QSP_MB_ICONQUESTION = 0x20;
constexpr uint32_t QSP_MB_BUTTONMASK = 0x0F;
// Answers.
constexpr int QSP_IDOK = 1;
constexpr int QSP_IDCANCEL = 2;
constexpr int QSP_IDYES = 6;
constexpr int QSP_IDNO = 7;

class IQspUIServices {
public:
    virtual ~IQspUIServices() = default;
    // Shows text with a title and waits for the answer (one of the QSP_ID* values).
    virtual int MessageBox(const CLbString& text, const CLbString& title, uint32_t type) = 0;
    // Offers the items, `selected` chosen at first; the index picked, or -1 when nothing was
    // picked (cancelled, or no one to ask).
    virtual int ChooseFromList(const CLbString& title, const CLbList<CLbString>& items, int selected) = 0;
};

// The services in use: the installed ones, else the process's headless services.
IQspUIServices* QspGetUIServices();
// Null returns to the headless services. The caller keeps ownership. Returns the services
// installed before (null when none were).
IQspUIServices* QspSetUIServices(IQspUIServices* services);
