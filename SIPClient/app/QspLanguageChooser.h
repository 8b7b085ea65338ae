#pragma once
// The language chooser: offers the "language_*.ini" files beside the program and stores the
// choice in "language:ini_file" ("default" for the built-in English texts). The next start's
// settings load reads the chosen file.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"

class CQspSIPClientModule;

constexpr const char* kQspLanguageSetting = "language:ini_file";
constexpr const char* kQspLanguageChooserTitle = "Choose a Language";

// Shows the chooser when "-language" asked for it, or while no language was ever chosen and
// language files exist. With "-language" and no files it says that there are none.
void QspChooseLanguage(CQspSIPClientModule* module);

// The language files in a directory (library path form), sorted by name without regard to case.
// False when there is none.
bool QspFindLanguageFiles(const CLbString& directory, CLbList<CLbString>& fileNames);
// "language_X.ini" -> "X": the name without its first 9 and last 4 bytes.
CLbString QspLanguageDisplayName(const CLbString& fileName);

// Where a window of the given size goes to stand centred on the desktop rectangle, kept at least
// 2 pixels inside its left, top, right and bottom edges.
void QspCenterWindowOnDesktop(int32_t windowWidth, int32_t windowHeight, int32_t desktopLeft, int32_t desktopTop,
                              int32_t desktopWidth, int32_t desktopHeight, int32_t* x, int32_t* y);
