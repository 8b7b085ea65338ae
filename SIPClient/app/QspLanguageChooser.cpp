/*
 * Finds the "language_*.ini" files in the program directory, sorted without regard to case, and
 * offers them after a first "English" entry. A pick maps back to its file name, or to "default"
 * for English, and is stored as a setting. Cancelling changes nothing. The centring helper
 * computes where a window of a given size stands on a desktop rectangle.
 */
#include "SIPClient/app/QspLanguageChooser.h"

#include <algorithm>
#include <vector>

#include "Lb/LbUtils/LbFileFuncs.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/IQspUIServices.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

constexpr int kLanguagePrefixLength = 9;  // "language_"
constexpr int kLanguageSuffixLength = 4;  // ".ini"

}  // namespace

bool QspFindLanguageFiles(const CLbString& directory, CLbList<CLbString>& fileNames) {
    fileNames.RemoveAll();
    // The pattern is built with a backslash and then normalised into the library's path form.
    CLbString pattern = LbNormalizePath((directory + "\\language_*.ini").GetUTF8(), false, true);
    CLbList<CLbString> found;
    if (!LbFindFiles(pattern.GetUTF8(), found, false, true)) return false;
    // The system lists a directory in no set order; the chooser shows the names in order.
    std::vector<CLbString> names;
    for (auto* pos = found.GetHeadPosition(); pos != nullptr;) names.push_back(found.GetNext(pos));
    std::sort(names.begin(), names.end(),
              [](const CLbString& a, const CLbString& b) { return a.Compare(b, true) < 0; });
    for (const CLbString& name : names) fileNames.AddTail(name);
    // Returns false both when the search fails and when it matches nothing.
    return !fileNames.IsEmpty();
}

CLbString QspLanguageDisplayName(const CLbString& fileName) {
    // Example: "language_Deutsch.ini" is 20 bytes, so the length is 20-9-4=7 and the result is
    // Mid(9, 7) = "Deutsch". A name of 13 bytes or fewer gives an empty string.
    int length = fileName.GetLength() - kLanguagePrefixLength - kLanguageSuffixLength;
    return length > 0 ? fileName.Mid(kLanguagePrefixLength, length) : CLbString();
}

void QspChooseLanguage(CQspSIPClientModule* module) {
    if (!module) return;
    bool requested = module->IsLanguageChooserRequested();
    CLbString current = QspGetSettingString(CLbString(kQspLanguageSetting), CLbString());
    // Shown on request, or while no language was ever chosen.
    if (!requested && !current.IsEmpty()) return;

    CLbList<CLbString> files;
    IQspUIServices* ui = QspGetUIServices();
    if (!QspFindLanguageFiles(module->GetProgramDirectory(), files)) {
        if (requested)
            ui->MessageBox(CLbString("There are no alternative languages available."),
                           CLbString(kQspLanguageChooserTitle), QSP_MB_OK | QSP_MB_ICONHAND);
        return;
    }

    CLbList<CLbString> entries;
    // English is entry 0, so entry i > 0 stands for file i-1.
    entries.AddTail(CLbString("English"));
    for (auto* pos = files.GetHeadPosition(); pos != nullptr;)
        entries.AddTail(QspLanguageDisplayName(files.GetNext(pos)));
    int choice = ui->ChooseFromList(CLbString(kQspLanguageChooserTitle), entries, 0);
    // An index outside the list is treated like a cancel.
    if (choice < 0 || choice >= static_cast<int>(entries.GetCount())) return;  // cancelled: nothing changes

    CLbString value("default");
    if (choice > 0) {
        // The file's own name, so the choice opens on a file system where case counts.
        auto* pos = files.GetHeadPosition();
        // Example: for choice 2 the loop skips file 0, and GetNext then returns file 1.
        for (int i = 1; i < choice && pos != nullptr; ++i) files.GetNext(pos);
        value = files.GetNext(pos);
    }
    // Into the registry: the choice must outlive this run.
    QspSetSettingString(CLbString(kQspLanguageSetting), value, false);
}

void QspCenterWindowOnDesktop(int32_t windowWidth, int32_t windowHeight, int32_t desktopLeft, int32_t desktopTop,
                              int32_t desktopWidth, int32_t desktopHeight, int32_t* x, int32_t* y) {
    int32_t left = desktopLeft + (desktopWidth - windowWidth) / 2;
    int32_t top = desktopTop + (desktopHeight - windowHeight) / 2;
    // Pulls the window back so its right and bottom edges stay 2 pixels inside the desktop. The
    // max() calls that follow push the left and top back to at least 2. Example: a 1000-pixel
    // window on a 1000-pixel desktop at 0 starts at 0, is 2 over and moves to -2, then max() moves
    // it to 2. That leaves it 2 past the right edge.
    int32_t overRight = left + windowWidth - (desktopLeft + desktopWidth - 2);
    if (overRight > 0) left -= overRight;
    int32_t overBottom = top + windowHeight - (desktopTop + desktopHeight - 2);
    if (overBottom > 0) top -= overBottom;
    *x = std::max<int32_t>(left, 2);
    *y = std::max<int32_t>(top, 2);
}
