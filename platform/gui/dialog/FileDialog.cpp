/*
 * Implements GetOpenFileName and GetSaveFileName by calling an installed IFileDialogs or, when
 * none is installed, a built-in modal dialog made from a text template. Run parses the filters and
 * picks a starting folder into a Session on its stack. The dialog procedure keeps that Session's
 * address in DWLP_USER while the dialog runs. FillFileList rebuilds the list from Session::dir and
 * the chosen filter, and OpenListEntry and Enter move between folders. Accept checks the typed
 * name against the OFN flags; on success it writes the full path and the 1-based filter index back
 * into the caller's OPENFILENAME and ends the dialog.
 */
#include "platform/gui/dialog/FileDialog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/dialog/MessageBox.h"

namespace vplat {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderText = 1090;
constexpr int kList = 1120;
constexpr int kFileName = 1152;
constexpr int kFilters = 1136;
// Item data that marks folder rows, including "..", so that clicks and Enter can tell folders from
// files.
constexpr uintptr_t kFolderItem = 1;

struct Filter {
    std::string description;
    std::vector<std::string> patterns;
};

// "desc\0pattern\0...\0\0", bounded so that a list without its final empty string stops.
std::vector<Filter> ParseFilters(const char* list) {
    std::vector<Filter> out;
    if (!list) return out;
    const char* p = list;
    // The list holds description/pattern pairs, and each pass consumes one pair. For example
    // "Text\0*.a;*.b\0\0" gives one filter with patterns "*.a" and "*.b", and then p rests on the
    // final empty string, which ends the loop.
    for (int n = 0; *p && n < 64; ++n) {
        Filter f;
        f.description = p;
        p += f.description.size() + 1;
        const std::string patterns = p;
        p += patterns.size() + 1;
        size_t start = 0;
        // Splits on ';' and skips empty pieces. For "*.a;*.b": piece 0..3 is "*.a", start becomes
        // 4, find fails, so end is 7 and the piece is "*.b"; start becomes 8, which is past 7, so
        // the loop stops.
        while (start <= patterns.size()) {
            size_t end = patterns.find(';', start);
            if (end == std::string::npos) end = patterns.size();
            if (end > start) f.patterns.push_back(patterns.substr(start, end - start));
            start = end + 1;
        }
        out.push_back(std::move(f));
        // An empty pattern string means the description was followed directly by the list's end,
        // so p has already stepped past the terminator and the loop must not read further.
        if (patterns.empty()) break;
    }
    return out;
}

// Glob matching with '*' and '?', ignoring case as the file dialogs do.
bool Matches(const std::string& pattern, const std::string& name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // star holds the position of the last '*' seen and mark the name position it was tried from.
    // On a mismatch the star absorbs one more character. For "*.txt" against "a.txt", 'a' fails
    // against '.', so mark becomes 1 and matching resumes and succeeds.
    size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // "*.*" matches names without a dot too, as it always has.
    return p == pattern.size() || pattern == "*.*";
}

// Strips spaces, tabs and line breaks from both ends; a string of only whitespace becomes "".
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// State for one dialog run. ofn is the caller's request, read for its flags and written on OK. dir
// is the folder being listed.
struct Session {
    OPENFILENAME* ofn = nullptr;
    bool save = false;
    fs::path dir;
    std::vector<Filter> filters;
};

Session* SessionOf(HWND dlg) { return reinterpret_cast<Session*>(GetWindowLong(dlg, DWLP_USER)); }

// With no selection, the CB_GETCURSEL result is negative and is read as the first filter.
int CurrentFilter(HWND dlg) {
    const intptr_t i = SendDlgItemMessage(dlg, kFilters, CB_GETCURSEL, 0, 0);
    return i < 0 ? 0 : static_cast<int>(i);
}

// Lists subfolders with a trailing "/" and the kFolderItem mark, then matching files, each group
// sorted byte-wise, so "B" sorts before "a". Names starting with '.' are hidden. A directory that
// cannot be read ends the listing early without an error.
void FillFileList(HWND dlg, Session& s) {
    SetDlgItemText(dlg, kFolderText, s.dir.string().c_str());
    const HWND list = GetDlgItem(dlg, kList);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    std::vector<std::string> folders, files;
    std::error_code ec;
    for (fs::directory_iterator it(s.dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            folders.push_back(name);
            continue;
        }
        const int f = CurrentFilter(dlg);
        // With no filters every file is shown; otherwise a file is shown if any pattern of the
        // selected filter matches.
        bool match = s.filters.empty();
        if (!s.filters.empty())
            for (const std::string& pattern : s.filters[static_cast<size_t>(f)].patterns)
                match = match || Matches(pattern, name);
        if (match) files.push_back(name);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    // ".." is offered unless the folder is a filesystem root or has no parent.
    if (s.dir.has_parent_path() && s.dir != s.dir.root_path()) {
        const intptr_t i = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(".."));
        SendMessage(list, LB_SETITEMDATA, static_cast<uintptr_t>(i), kFolderItem);
    }
    for (const std::string& name : folders) {
        const std::string shown = name + "/";
        const intptr_t i = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(shown.c_str()));
        SendMessage(list, LB_SETITEMDATA, static_cast<uintptr_t>(i), kFolderItem);
    }
    for (const std::string& name : files) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<intptr_t>(name.c_str()));
}

void Enter(HWND dlg, Session& s, const fs::path& to) {
    std::error_code ec;
    // weakly_canonical resolves ".." and links in the part that exists, so "/home/u/docs/.."
    // becomes "/home/u". If that fails, a purely lexical cleanup is used.
    s.dir = fs::weakly_canonical(to, ec);
    if (ec) s.dir = to.lexically_normal();
    FillFileList(dlg, s);
}

std::string ItemText(HWND dlg, intptr_t index) {
    const HWND list = GetDlgItem(dlg, kList);
    const intptr_t len = SendMessage(list, LB_GETTEXTLEN, static_cast<uintptr_t>(index), 0);
    if (len < 0) return "";
    // LB_GETTEXT writes the text and its terminator, so the buffer gets len + 1 bytes and is then
    // cut back to len.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    SendMessage(list, LB_GETTEXT, static_cast<uintptr_t>(index), reinterpret_cast<intptr_t>(text.data()));
    text.resize(static_cast<size_t>(len));
    return text;
}

// The folder list's chosen entry: goes into a folder, or takes a file. True when it was a folder.
bool OpenListEntry(HWND dlg, Session& s) {
    const intptr_t i = SendDlgItemMessage(dlg, kList, LB_GETCURSEL, 0, 0);
    // Returns false for no selection or a file row, so callers can go on to accept the typed name.
    if (i < 0 || SendDlgItemMessage(dlg, kList, LB_GETITEMDATA, static_cast<uintptr_t>(i), 0) !=
                     static_cast<intptr_t>(kFolderItem))
        return false;
    std::string name = ItemText(dlg, i);
    // Removes the "/" that FillFileList appends to folder names.
    if (!name.empty() && name.back() == '/') name.pop_back();
    Enter(dlg, s, name == ".." ? s.dir.parent_path() : s.dir / name);
    SetDlgItemText(dlg, kFileName, "");
    return true;
}

// OK: checks the name against the flags and ends the dialog with it, or explains and stays.
void Accept(HWND dlg, Session& s) {
    const std::string typed = Trim(GetDlgItemText(dlg, kFileName));
    // An empty name makes OK open a selected folder row, and does nothing otherwise.
    if (typed.empty()) {
        OpenListEntry(dlg, s);
        return;
    }
    // A relative name is taken from the listed folder; an absolute one is used as typed.
    fs::path path = fs::path(typed).is_absolute() ? fs::path(typed) : s.dir / typed;
    std::error_code ec;
    // Typing a folder's name goes into that folder instead of choosing it.
    if (fs::is_directory(path, ec)) {
        Enter(dlg, s, path);
        SetDlgItemText(dlg, kFileName, "");
        return;
    }
    OPENFILENAME& ofn = *s.ofn;
    // Only Save adds the default extension, and only when the name has none. For example "report"
    // with lpstrDefExt "csv" becomes "report.csv".
    if (s.save && ofn.lpstrDefExt && *ofn.lpstrDefExt && !path.has_extension())
        path += std::string(".") + ofn.lpstrDefExt;
    const std::string full = path.string();
    const uint32_t flags = ofn.Flags;
    if ((flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !fs::is_directory(path.parent_path(), ec)) {
        MessageBox(dlg, (full + "\nThe folder does not exist. Check the path and try again.").c_str(),
                   GetWindowText(dlg).c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    const bool exists = fs::exists(path, ec);
    if (!s.save && (flags & OFN_FILEMUSTEXIST) && !exists) {
        MessageBox(dlg, (full + "\nFile not found. Check the file name and try again.").c_str(),
                   GetWindowText(dlg).c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    // Save As names a new file as a matter of course: only opening asks before creating one.
    if (!s.save && (flags & OFN_CREATEPROMPT) && !exists &&
        MessageBox(dlg, (full + "\nThis file does not exist. Create the file?").c_str(), GetWindowText(dlg).c_str(),
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (s.save && (flags & OFN_OVERWRITEPROMPT) && exists &&
        MessageBox(dlg, (full + "\nThis file already exists. Replace it?").c_str(), GetWindowText(dlg).c_str(),
                   MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // nMaxFile counts the terminator, so with nMaxFile 260 the longest path accepted is 259
    // characters.
    if (!ofn.lpstrFile || full.size() + 1 > ofn.nMaxFile) {
        MessageBox(dlg, "The file name is too long.", GetWindowText(dlg).c_str(), MB_OK | MB_ICONWARNING);
        return;
    }
    std::memcpy(ofn.lpstrFile, full.c_str(), full.size() + 1);
    // The combo index is 0-based, while nFilterIndex is reported from 1.
    ofn.nFilterIndex = static_cast<uint32_t>(CurrentFilter(dlg) + 1);
    EndDialog(dlg, IDOK);
}

intptr_t FileDialogProc(HWND dlg, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Null until WM_INITDIALOG stores the Session, so messages that arrive earlier are ignored.
    Session* s = SessionOf(dlg);
    switch (msg) {
    case WM_INITDIALOG: {
        s = reinterpret_cast<Session*>(lParam);
        SetWindowLong(dlg, DWLP_USER, lParam);
        for (const Filter& f : s->filters)
            SendDlgItemMessage(dlg, kFilters, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(f.description.c_str()));
        // nFilterIndex counts from 1; 0 or an index past the last filter selects the first.
        const auto index = static_cast<intptr_t>(s->ofn->nFilterIndex) - 1;
        SendDlgItemMessage(
            dlg, kFilters, CB_SETCURSEL,
            index >= 0 && index < static_cast<intptr_t>(s->filters.size()) ? static_cast<uintptr_t>(index) : 0, 0);
        // Only the file-name part of the initial lpstrFile is shown. strnlen keeps the read inside
        // nMaxFile even when the buffer has no terminator.
        SetDlgItemText(dlg, kFileName,
                       s->ofn->lpstrFile && s->ofn->nMaxFile
                           ? fs::path(std::string(s->ofn->lpstrFile, strnlen(s->ofn->lpstrFile, s->ofn->nMaxFile)))
                                 .filename()
                                 .string()
                                 .c_str()
                           : "");
        FillFileList(dlg, *s);
        // A wParam that is a window handle with lParam 1 moves the focus to the name edit.
        SendMessage(dlg, WM_NEXTDLGCTL, GetDlgItem(dlg, kFileName), 1);
        return 0;
    }
    case WM_COMMAND: {
        if (!s) return 0;
        const int id = LOWORD(wParam);
        const uint32_t code = HIWORD(wParam);
        if (id == IDOK && code == BN_CLICKED) {
            // Enter in the folder list opens its entry; anywhere else it accepts the name.
            if (GetFocus() == GetDlgItem(dlg, kList) && OpenListEntry(dlg, *s)) return 1;
            Accept(dlg, *s);
            return 1;
        }
        if (id == IDCANCEL && code == BN_CLICKED) {
            EndDialog(dlg, IDCANCEL);
            return 1;
        }
        if (id == kList && code == LBN_SELCHANGE) {
            const intptr_t i = SendDlgItemMessage(dlg, kList, LB_GETCURSEL, 0, 0);
            if (i >= 0 && SendDlgItemMessage(dlg, kList, LB_GETITEMDATA, static_cast<uintptr_t>(i), 0) !=
                              static_cast<intptr_t>(kFolderItem))
                SetDlgItemText(dlg, kFileName, ItemText(dlg, i).c_str());
            return 1;
        }
        if (id == kList && code == LBN_DBLCLK) {
            // The click before a double-click has already copied a file's name, so Accept sees it.
            if (!OpenListEntry(dlg, *s)) Accept(dlg, *s);
            return 1;
        }
        if (id == kFilters && code == CBN_SELCHANGE) {
            FillFileList(dlg, *s);
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

// The control ids in this template must stay equal to kFolderText, kList, kFileName and kFilters
// above.
const char* const kTemplate = R"(dialog 0 260 200
font "MS Shell Dlg" 8
text -1 7 7 40 9 "Folder:"
text 1090 50 7 203 18 "" noprefix
list 1120 7 28 246 100 ""
text -1 7 135 50 9 "File &name:"
edit 1152 60 133 193 12 ""
text -1 7 152 50 9 "Files of &type:"
combo 1136 60 150 193 80 ""
default 1 148 178 50 14 "&Open" group
button 2 203 178 50 14 "Cancel"
)";

class BuiltinFileDialogs : public IFileDialogs {
public:
    bool Open(OPENFILENAME* ofn) override { return Run(ofn, false); }
    bool Save(OPENFILENAME* ofn) override { return Run(ofn, true); }

private:
    static bool Run(OPENFILENAME* ofn, bool save) {
        if (!ofn) return false;
        Session s;
        s.ofn = ofn;
        s.save = save;
        s.filters = ParseFilters(ofn->lpstrFilter);
        std::error_code ec;
        const std::string initial =
            ofn->lpstrFile && ofn->nMaxFile ? std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile)) : "";
        // The start folder is lpstrInitialDir if it is a directory, otherwise the folder of an
        // absolute initial file name, otherwise the current directory, which is read but never
        // changed.
        if (ofn->lpstrInitialDir && fs::is_directory(ofn->lpstrInitialDir, ec)) s.dir = ofn->lpstrInitialDir;
        else if (fs::path(initial).is_absolute() && fs::is_directory(fs::path(initial).parent_path(), ec))
            s.dir = fs::path(initial).parent_path();
        else s.dir = fs::current_path(ec);
        DialogTemplate t;
        if (!ParseDialogTemplate(kTemplate, &t)) return false;
        t.caption = ofn->lpstrTitle ? ofn->lpstrTitle : save ? "Save As" : "Open";
        if (save)
            for (DialogItemTemplate& item : t.items)
                if (item.id == IDOK) item.text = "&Save";
        // The dialog is modal, so s on this stack outlives every message that reaches
        // FileDialogProc. This returns false on cancel and also when the template fails to parse.
        return DialogBoxIndirectParam(t, ofn->hwndOwner, FileDialogProc, reinterpret_cast<intptr_t>(&s)) == IDOK;
    }
};

BuiltinFileDialogs& Builtin() {
    static BuiltinFileDialogs builtin;
    return builtin;
}

// Null means the built-in dialogs; the atomic lets another thread swap the pointer.
std::atomic<IFileDialogs*> g_dialogs{nullptr};

IFileDialogs& Current() {
    IFileDialogs* d = g_dialogs.load();
    return d ? *d : Builtin();
}

}  // namespace

// The pointer is stored as given and is never deleted here.
IFileDialogs* SetFileDialogs(IFileDialogs* dialogs) { return g_dialogs.exchange(dialogs); }

bool GetOpenFileName(OPENFILENAME* ofn) { return Current().Open(ofn); }

bool GetSaveFileName(OPENFILENAME* ofn) { return Current().Save(ofn); }

}  // namespace vplat
