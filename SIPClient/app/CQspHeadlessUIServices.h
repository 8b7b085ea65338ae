#pragma once
// UI services without a screen: every question and list goes to stderr and is answered from a
// preset. Out of the box a Yes/No question is answered No (nothing is deleted unasked), an OK
// box OK, and a list gets no choice.
#include <cstdint>

#include "Lb/LbUtils/CLbLock.h"
#include "SIPClient/app/IQspUIServices.h"

class CQspHeadlessUIServices : public IQspUIServices {
public:
    CQspHeadlessUIServices();

    int MessageBox(const CLbString& text, const CLbString& title, uint32_t type) override;
    int ChooseFromList(const CLbString& title, const CLbList<CLbString>& items, int selected) override;

    // Answer to the next Yes/No questions (QSP_IDYES or QSP_IDNO).
    void SetYesNoAnswer(int answer);
    // Index the next lists get; -1 picks nothing.
    void SetListChoice(int index);
    // Stops writing to stderr (tests that make many prompts).
    void SetQuiet(bool quiet);

    // What was asked last, for whoever drives the prompts (tests).
    struct STQspPrompt {
        CLbString text;
        CLbString title;
        uint32_t type = 0;
        CLbList<CLbString> items;  // list prompts only
    };
    int GetMessageBoxCount() const;
    int GetListCount() const;
    STQspPrompt GetLastMessageBox() const;
    STQspPrompt GetLastList() const;

private:
    mutable CLbLock m_Lock;
    int m_nYesNoAnswer;
    int m_nListChoice;
    bool m_bQuiet;
    int m_nMessageBoxes;
    int m_nLists;
    STQspPrompt m_LastMessageBox;
    STQspPrompt m_LastList;
};
