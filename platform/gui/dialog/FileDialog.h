#pragma once
// Open and save file dialogs behind an interface, so that a test (or another backend) can put
// its own in place. The built-in one is a dialog of ours: the folder's path, a list of its
// folders (with "..") and of the files that match the chosen filter, a file name edit and the
// filter list. Typing a folder's name (or double-clicking it) goes into it.
//
// The request follows OPENFILENAME: lpstrFilter holds pairs of description and pattern, each
// NUL-terminated, the list ended by an empty string ("Comma Separated Values (*.csv)\0*.csv\0All
// files (*.*)\0*.*\0\0"; patterns may list several, separated by ';'); nFilterIndex picks one
// (from 1) and reports the one used; lpstrFile holds the initial name and receives the chosen
// full path (nMaxFile bytes with the terminator); lpstrDefExt is appended (after a '.') to a
// name without an extension. Flags: OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST refuse a missing
// file or folder with a message and keep the dialog open; OFN_CREATEPROMPT asks before a new
// file is named, OFN_OVERWRITEPROMPT before an existing one is replaced. The dialogs never change
// the process's current directory (OFN_NOCHANGEDIR is always in force).
#include <cstdint>

#include "platform/PlatformTypes.h"

namespace vplat {

struct OPENFILENAME {
    HWND hwndOwner = 0;
    const char* lpstrFilter = nullptr;
    uint32_t nFilterIndex = 1;
    char* lpstrFile = nullptr;
    uint32_t nMaxFile = 0;
    const char* lpstrInitialDir = nullptr;
    const char* lpstrTitle = nullptr;
    uint32_t Flags = 0;
    const char* lpstrDefExt = nullptr;
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // True with the path in ofn->lpstrFile when the user chose a file; false when cancelled.
    virtual bool Open(OPENFILENAME* ofn) = 0;
    virtual bool Save(OPENFILENAME* ofn) = 0;
};

// Installs the dialogs GetOpenFileName and GetSaveFileName use (null: the built-in ones);
// returns the previous one (null for the built-in).
IFileDialogs* SetFileDialogs(IFileDialogs* dialogs);
bool GetOpenFileName(OPENFILENAME* ofn);
bool GetSaveFileName(OPENFILENAME* ofn);

}  // namespace vplat
