// Why a hold, a resume or a transfer failed, on the line it failed on. The SIP module sends the
// reason and at once the state the call went back to (and selects the line again where the person
// had asked): the line keeps the reason until the person acts on that line again, while a state
// the person must see (the call ends, a new call rings) still replaces it. The UI module with the
// built-in skin on the display-free backend: the SIP module's notifications come through the UI's
// interface, the person's keys through the main window as the keyboard sends them.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/sip/types/TLineState.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "platform/Window.h"
#include "SIPClient/ui/StartedUIFixture.h"

namespace linereason {

// The kinds of line message the SIP module sends with these texts.
constexpr uint32_t kCallFailed = 7;
constexpr uint32_t kTransferStatus = 9;
constexpr uint32_t kVirtualF1 = 0x70, kVirtualF2 = 0x71, kVirtualBack = 0x08;

const char* const kHoldFailed = "Hold failed: 488 Not Acceptable Here";
const char* const kResumeFailed = "Resume failed: 488 Not Acceptable Here";
const char* const kTransferFailed = "Call transfer status: Connection timed out";

// One thing that happens: from the SIP module (a state, a message, a selection, a hang-up), from
// the person (a key or a character typed on the main window) or the UI's tick.
struct TEvent {
    enum EKind { kState, kMessage, kSelect, kHungUp, kKey, kChar, kTick } kind;
    int32_t line = 0;            // kState, kMessage, kSelect, kHungUp; kKey: the virtual key; kChar: the character
    uint32_t value = 0;          // kState: the state; kMessage: the kind
    const char* text = nullptr;  // kMessage
    // What line 1 shows afterwards; null: not looked at.
    const char* shows = nullptr;
};

TEvent State(int32_t line, uint32_t state, const char* shows = nullptr) {
    return {TEvent::kState, line, state, nullptr, shows};
}
TEvent Message(int32_t line, uint32_t kind, const char* text, const char* shows = nullptr) {
    return {TEvent::kMessage, line, kind, text, shows};
}
TEvent Select(int32_t line, const char* shows = nullptr) { return {TEvent::kSelect, line, 0, nullptr, shows}; }
TEvent HungUp(int32_t line, const char* shows = nullptr) { return {TEvent::kHungUp, line, 0, nullptr, shows}; }
TEvent Key(uint32_t key, const char* shows = nullptr) {
    return {TEvent::kKey, static_cast<int32_t>(key), 0, nullptr, shows};
}
TEvent Char(char c, const char* shows = nullptr) { return {TEvent::kChar, c, 0, nullptr, shows}; }
TEvent Tick(const char* shows = nullptr) { return {TEvent::kTick, 0, 0, nullptr, shows}; }

// A connected call on line 1, selected; the person presses its line key to hold it, the far end
// refuses, and the SIP module puts the line back as it was.
std::vector<TEvent> HoldRefused() {
    return {State(1, eLineStateConnected),
            Select(1, "Connected"),
            Key(kVirtualF1),
            State(1, eLineStatePlacingOnHold),
            Message(1, kCallFailed, kHoldFailed),
            State(1, eLineStateConnected),
            Select(1, kHoldFailed)};
}

// A held call on line 1 and no line selected; the person presses its line key to resume it, the
// far end refuses, and the SIP module leaves the call held and no line selected.
std::vector<TEvent> ResumeRefused() {
    return {State(1, eLineStateCallOnHold, "Call On Hold"),
            Key(kVirtualF1),
            State(1, eLineStateReestablishing),
            Message(1, kCallFailed, kResumeFailed),
            State(1, eLineStateCallOnHold, kResumeFailed),
            Select(-1, kResumeFailed)};
}

// A blind transfer of line 1 held for it: the far end's final report is a failure, and the SIP
// module gives the person the call back (selects it, which resumes it).
std::vector<TEvent> TransferFailed() {
    return {State(1, eLineStateConnected),
            Select(1),
            Select(-1),
            State(1, eLineStatePlacingOnHold),
            State(1, eLineStateCallOnHold),
            Message(1, kTransferStatus, "Transferring call..."),
            Message(1, kTransferStatus, kTransferFailed),
            Select(1),
            State(1, eLineStateReestablishing, kTransferFailed),
            State(1, eLineStateConnected, kTransferFailed)};
}

struct TCase {
    const char* name;
    std::vector<TEvent> start;
    std::vector<TEvent> then;
};

// A case is named by its name in a failure's message.
void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

std::vector<TEvent> Joined(std::vector<TEvent> a, const std::vector<TEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LineReason : public vtest::StartedUIFixture<testing::TestWithParam<TCase>> {
protected:
    CQspCallLines& Lines() { return const_cast<CQspCallLines&>(m_ui->GetLines()); }
    // The text the window shows for the line (its record's, or the hung-up line's kept for the
    // display); "<no line>" when there is neither.
    std::string Shows(int32_t line) {
        if (const CQspCallLines::TLineInfo* record = Lines().FindLine(line, true, false))
            return record->statusText.GetUTF8();
        const CQspCallLines::TLineInfo* scratch = Lines().GetScratchLine();
        return scratch != nullptr && scratch->lineId == line ? scratch->statusText.GetUTF8() : "<no line>";
    }

    void Run(const TEvent& e) {
        const vplat::HWND window = m_ui->GetMainWindow();
        const auto line = static_cast<uint32_t>(e.line);
        switch (e.kind) {
        case TEvent::kState:
            m_ui->NotifyLineState(line, 0, e.value, false);
            break;
        case TEvent::kMessage:
            m_ui->NotifyLineMessage(line, e.value, e.text);
            break;
        case TEvent::kSelect:
            m_ui->NotifyRequestLineSelect(line, false);
            break;
        case TEvent::kHungUp:
            m_ui->NotifyLineHungUp(line);
            break;
        case TEvent::kKey:
            vplat::SendMessage(window, vplat::WM_KEYDOWN, line, 0);
            vplat::SendMessage(window, vplat::WM_KEYUP, line, 0);
            break;
        case TEvent::kChar:
            vplat::SendMessage(window, vplat::WM_CHAR, line, 1);
            break;
        case TEvent::kTick:
            for (int i = 0; i < 5; ++i) m_ui->NotifyTimeEvent(0, 0);
            break;
        }
    }
};

TEST_P(LineReason, StaysOnItsLineUntilThePersonActsThere) {
    const TCase& c = GetParam();
    const std::vector<TEvent> events = Joined(c.start, c.then);
    for (size_t i = 0; i < events.size(); ++i) {
        Run(events[i]);
        if (events[i].shows == nullptr) continue;
        EXPECT_EQ(events[i].shows, Shows(1)) << "after event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    UI, LineReason,
    testing::Values(
        // Left alone, the reason stays, ticks and all.
        TCase{"HoldRefused", HoldRefused(), {Tick(kHoldFailed)}},
        TCase{"ResumeRefused", ResumeRefused(), {Tick(kResumeFailed)}},
        TCase{"TransferFailed", TransferFailed(), {Tick(kTransferFailed)}},
        // The person acts on the line: a key of the call (a digit sent as a tone, the clear key)
        // or its line key, and the line shows its state again.
        TCase{"HoldRefusedThenADigit", HoldRefused(), {Char('5', "Connected")}},
        TCase{"HoldRefusedThenTheClearKey", HoldRefused(), {Key(kVirtualBack, "Connected")}},
        TCase{"HoldRefusedThenItsLineKeyAgain",
              HoldRefused(),
              {Key(kVirtualF1, "Connected"), State(1, eLineStatePlacingOnHold, "Placing On hold")}},
        TCase{"ResumeRefusedThenItsLineKeyAgain",
              ResumeRefused(),
              {Key(kVirtualF1, "Call On Hold"), State(1, eLineStateReestablishing, "Reestablishing")}},
        TCase{"TransferFailedThenADigit", TransferFailed(), {Char('7', "Connected")}},
        // The person acts on another line: typing with no line selected dials on a new one, and
        // choosing that other line holds nothing of this one.
        TCase{"ResumeRefusedThenDiallingOnAnotherLine",
              ResumeRefused(),
              {Char('5', kResumeFailed), State(2, eLineStateDialToneDigits, kResumeFailed),
               Key(kVirtualF2, kResumeFailed)}},
        // A state the person must see still shows: the call ends, a new one rings on the line.
        TCase{"HoldRefusedThenTheCallEnds", HoldRefused(), {State(1, eLineStateHangingUp, "Hanging Up")}},
        TCase{"ResumeRefusedThenTheCallEndsAndANewOneRings",
              ResumeRefused(),
              {Message(1, 4, "Hung up", "Hung up"), HungUp(1, "Hung up"),
               State(1, eLineStateIncomingWaitingForRTP, "Call Incoming")}},
        // A new reason replaces the old one and is kept in its turn.
        TCase{"HoldRefusedTwice",
              HoldRefused(),
              {Key(kVirtualF1), State(1, eLineStatePlacingOnHold),
               Message(1, kCallFailed, "Hold failed: 491 Request Pending"),
               State(1, eLineStateConnected, "Hold failed: 491 Request Pending")}}),
    [](const testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

}  // namespace linereason
