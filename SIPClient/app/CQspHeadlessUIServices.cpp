/*
 * Supplies the process-wide UI services: an installed implementation if one is set, otherwise a
 * headless one. The headless one records each prompt, prints it to stderr and answers from preset
 * values. The settings and the record of the last prompt share one lock. Each prompt copies what
 * it needs under the lock, then prints outside it, so slow stderr output never holds the lock.
 */
#include "SIPClient/app/CQspHeadlessUIServices.h"

#include <atomic>
#include <cstdio>

#include "Lb/LbUtils/LbLogText.h"

namespace {

// Read atomically by QspGetUIServices and swapped by QspSetUIServices.
std::atomic<IQspUIServices*> g_pInstalled{nullptr};

}  // namespace

IQspUIServices* QspGetUIServices() {
    // Installing nullptr makes later calls fall back to the headless instance.
    if (IQspUIServices* installed = g_pInstalled.load()) return installed;
    // Made on first use and kept for the whole process, so no caller can outlive it.
    static CQspHeadlessUIServices* headless = new CQspHeadlessUIServices();
    return headless;
}

// Returns the previously installed services, so a caller can put them back later.
IQspUIServices* QspSetUIServices(IQspUIServices* services) { return g_pInstalled.exchange(services); }

CQspHeadlessUIServices::CQspHeadlessUIServices()
    : m_nYesNoAnswer(QSP_IDNO), m_nListChoice(-1), m_bQuiet(false), m_nMessageBoxes(0), m_nLists(0) {}

int CQspHeadlessUIServices::MessageBox(const CLbString& text, const CLbString& title, uint32_t type) {
    // Every box that is not Yes/No, such as an OK box, gets QSP_IDOK.
    int answer = QSP_IDOK;
    bool quiet;
    {
        CLbSafeLock guard(m_Lock);
        ++m_nMessageBoxes;
        m_LastMessageBox.text = text;
        m_LastMessageBox.title = title;
        m_LastMessageBox.type = type;
        // Only the button bits decide the case, so a Yes/No box with other flags set still gets
        // the preset answer.
        if ((type & QSP_MB_BUTTONMASK) == QSP_MB_YESNO) answer = m_nYesNoAnswer;
        quiet = m_bQuiet;
    }
    if (!quiet) {
        // The box's own line breaks become spaces; anything else that could break the line is escaped.
        CLbString shown(text);
        // For example, "Line one\r\nLine two" is logged as "Line one Line two".
        shown.Replace("\r\n", " ");
        std::fprintf(stderr, "vantro: [%s] %s\n", LbEscapeLogText(title.GetUTF8()).c_str(),
                     LbEscapeLogText(shown.GetUTF8()).c_str());
        if ((type & QSP_MB_BUTTONMASK) == QSP_MB_YESNO)
            std::fprintf(stderr, "vantro: answered %s (no one to ask)\n", answer == QSP_IDYES ? "Yes" : "No");
        std::fflush(stderr);
    }
    return answer;
}

int CQspHeadlessUIServices::ChooseFromList(const CLbString& title, const CLbList<CLbString>& items, int selected) {
    (void)selected;
    int choice;
    bool quiet;
    {
        CLbSafeLock guard(m_Lock);
        ++m_nLists;
        m_LastList.text.Empty();
        m_LastList.title = title;
        m_LastList.type = 0;
        m_LastList.items = items;
        choice = m_nListChoice;
        quiet = m_bQuiet;
    }
    // A preset past the end is turned into no choice. For example, a preset of 3 with two items
    // returns -1.
    if (choice >= static_cast<int>(items.GetCount())) choice = -1;
    if (!quiet) {
        std::fprintf(stderr, "vantro: [%s] %u choices:", LbEscapeLogText(title.GetUTF8()).c_str(), items.GetCount());
        for (auto* pos = items.GetHeadPosition(); pos != nullptr;)
            std::fprintf(stderr, " \"%s\"", LbEscapeLogText(items.GetNext(pos).GetUTF8()).c_str());
        // Any negative choice is logged as nothing chosen.
        if (choice < 0) std::fprintf(stderr, "\nvantro: nothing chosen (no one to ask); nothing was changed\n");
        else std::fprintf(stderr, "\nvantro: chose entry %d\n", choice);
        std::fflush(stderr);
    }
    return choice;
}

void CQspHeadlessUIServices::SetYesNoAnswer(int answer) {
    CLbSafeLock guard(m_Lock);
    m_nYesNoAnswer = answer;
}

void CQspHeadlessUIServices::SetListChoice(int index) {
    CLbSafeLock guard(m_Lock);
    m_nListChoice = index;
}

void CQspHeadlessUIServices::SetQuiet(bool quiet) {
    CLbSafeLock guard(m_Lock);
    m_bQuiet = quiet;
}

int CQspHeadlessUIServices::GetMessageBoxCount() const {
    CLbSafeLock guard(m_Lock);
    return m_nMessageBoxes;
}

int CQspHeadlessUIServices::GetListCount() const {
    CLbSafeLock guard(m_Lock);
    return m_nLists;
}

CQspHeadlessUIServices::STQspPrompt CQspHeadlessUIServices::GetLastMessageBox() const {
    CLbSafeLock guard(m_Lock);
    return m_LastMessageBox;
}

CQspHeadlessUIServices::STQspPrompt CQspHeadlessUIServices::GetLastList() const {
    CLbSafeLock guard(m_Lock);
    return m_LastList;
}
