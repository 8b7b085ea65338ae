/*
 * Builds the dial string one key at a time and keeps the numbers dialled before. Every key of one
 * text must be passed the same TQspDigitEntry, because the mode and a held '#' live there.
 * QspRememberDialledNumber keeps the list newest first, which is the order QspFindCompletion
 * searches.
 */
#include "SIPClient/ui/dial/QspDigitEntry.h"

#include <cstring>

#include "SIPClient/app/program/QspInstanceRecords.h"
#include "SIPClient/app/settings/QspSettings.h"

namespace {

// Multi-tap rows, searched in order: a character belongs to the first row that holds it.
const char* const kRows[] = {
    "@.-_1", "abc2", "def3", "ghi4", "jkl5", "mno6",  "pqrs7", "tuv8",  "wxyz9",
    "ABC2",  "DEF3", "GHI4", "JKL5", "MNO6", "PQRS7", "TUV8",  "WXYZ9",
};

int RowOf(char c) {
    if (c == '\0') return -1;
    for (int row = 0; row < static_cast<int>(sizeof(kRows) / sizeof(kRows[0])); ++row)
        if (std::strchr(kRows[row], c) != nullptr) return row;
    return -1;
}

void Append(CLbString& target, char c) { target += c; }

}  // namespace

// Steps back over continuation bytes (10xxxxxx): "aé" is 61 C3 A9, and a cut at 2 lands on A9, so
// only "a" is kept.
void QspCutToBytes(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

void QspAddDialCharacter(CLbString& target, TQspDigitEntry& entry, char c) {
    // A full dial string takes nothing more; the letter mode's delete still works.
    if (static_cast<size_t>(target.GetLength()) >= kQspMaxDialStringBytes && !(entry.letterMode && c == '*')) return;
    if (!entry.letterMode) {
        Append(target, c);
    } else if (entry.hashPending) {
        if (c == '#') Append(target, '#');
        Append(target, c);
        entry.hashPending = false;
    } else if (c == '*') {
        if (!target.IsEmpty()) target.TruncateChars(target.GetCharCount() - 1);
    } else if (c == '#') {
        entry.hashPending = true;
    } else {
        // Repeating a key cycles its row and wraps past the digit: '2' once is "2", twice "a",
        // five times "2". Upper-case letters sit in later rows than the digits, so they never
        // cycle.
        const int length = target.GetLength();
        const char last = length > 0 ? target.GetAt(length - 1) : '\0';
        const int row = RowOf(last);
        if (row >= 0 && row == RowOf(c)) {
            const char* letters = kRows[row];
            const char* at = std::strchr(letters, last);
            const char next = at[1] != '\0' ? at[1] : letters[0];
            target.Truncate(length - 1);
            Append(target, next);
        } else {
            Append(target, c);
        }
    }
    const int length = target.GetLength();
    if (length >= 4 && target.Right(4) == "##00") {
        target.Truncate(length - 4);
        entry.hashPending = false;
        entry.letterMode = !entry.letterMode;
    }
}

CLbString QspFindCompletion(const CLbList<CLbString>& dialled, const CLbString& typed) {
    if (typed.IsEmpty()) return CLbString();
    const int n = typed.GetLength();
    for (auto* pos = dialled.GetHeadPosition(); pos != nullptr;) {
        const CLbString number = dialled.GetNext(pos);
        // Equal-length entries are skipped, so the typed text is not offered as its own
        // completion.
        if (number.GetLength() != n && number.Left(n).Compare(typed, true) == 0) return number;
    }
    return CLbString();
}

void QspRememberDialledNumber(CLbList<CLbString>& dialled, const CLbString& number) {
    if (auto* same = dialled.Find(number)) dialled.RemoveAt(same);
    if (dialled.GetHeadPosition() != nullptr) dialled.InsertBefore(dialled.GetHeadPosition(), number);
    else dialled.AddTail(number);
}

bool QspIsServiceNumber(const CLbString& number, const char* settingKey) {
    const CLbString service = QspGetSettingString(CLbString(settingKey), CLbString());
    return !service.IsEmpty() && service.Compare(number, true) == 0;
}
