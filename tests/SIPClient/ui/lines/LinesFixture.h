/*
 * Builds a CQspCallLines for each test over a recording element table, a clock that reads the
 * fixture's `now`, and a host whose callbacks hand over `pending`, count registry cleans, collect
 * diagnostics text and fill account 0. SetPeers then wires in the recording SIP module, HTTP calls
 * and handset. Tests drive the lines through their notifications and read the results back through
 * sip.Take(), Element(), Line() and Status(). Every peer returns 0 from each request, so the lines
 * see no request fail.
 */
#pragma once
// The call lines among recording fakes: a SIP module and a handset that note every request, an
// element table that keeps each element's state, a clock the test sets, and a settings store
// of the test's own with the status texts and one account.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "SIPClient/app/account/CQspProxyInfo.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspHTTPCalls.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspUSB.h"
#include "SIPClient/ui/lines/CQspCallLines.h"

namespace vtest {

// Every request as a line of text: "select 3", "call 1 sip:bob@example.com 0", "hangup 2", ...
class CRecordingSIP : public CLbReference, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t RequestCall(uint32_t line, const char* uri, uint32_t account, const char*) override {
        return Note("call " + std::to_string(line) + " " + uri + " " + std::to_string(account));
    }
    int32_t RequestLineSelect(uint32_t line) override {
        // The cast makes a deselect, passed as -1 and wrapped to uint32_t, record as "select -1"
        // rather than as 4294967295.
        return Note("select " + std::to_string(static_cast<int32_t>(line)));
    }
    int32_t RequestLineHangup(uint32_t line) override { return Note("hangup " + std::to_string(line)); }
    int32_t RequestDigitDialed(uint32_t line, bool notEmpty) override {
        return Note("digit " + std::to_string(line) + " " + (notEmpty ? "1" : "0"));
    }
    int32_t NotifyApplicationClose() override { return Note("close"); }
    // The requests since the last call, then forgets them.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        // Swapping leaves `requests` empty, so each Take returns only what came since the previous
        // one; tests call it once to discard the requests their setup caused.
        taken.swap(requests);
        return taken;
    }
    std::vector<std::string> requests;

private:
    int32_t Note(const std::string& what) {
        requests.push_back(what);
        return 0;
    }
};

class CRecordingUSB : public CLbReference, public CLbIgnoringIQspUSB {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t NotifyRing(bool ring) override {
        rings.push_back(ring);
        return 0;
    }
    // False when NotifyRing was never called; otherwise the latest request, so a ring followed by
    // a stop reads as not ringing.
    bool LastRing() const { return !rings.empty() && rings.back(); }
    std::vector<bool> rings;
};

class CRecordingHTTP : public CLbReference, public CLbIgnoringIQspHTTPCalls {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    int32_t UpdateBalance(const char*, const char*) override {
        ++balanceUpdates;
        return 0;
    }
    int balanceUpdates = 0;
};

// The element table as the skin would keep it; elements not listed in `present` are missing.
class CRecordingElements : public IQspUIElementStateSink {
public:
    struct TElement {
        bool pressed = false;
        int32_t image = 0;
        bool enabled = true;
        bool visible = false;
        uint32_t flashing = 0;
        int flashStops = 0;   // a blinking key stopped (its blink starts over when it is set again)
        std::string toolTip;  // the suffix after the configured text
        uint32_t level = 0;
    };
    bool HasElement(int32_t id) const override { return present.count(id) != 0; }
    // operator[] creates a default entry on first use, which is also why Element() in a test
    // returns defaults for an element the lines never touched.
    void SetElementFlashing(int32_t id, uint32_t ms) override {
        TElement& e = elements[id];
        // Only a change from blinking to stopped counts; setting a nonzero rate again does not, so
        // a key that keeps blinking through several state changes keeps flashStops at 0.
        if (e.flashing != 0 && ms == 0) ++e.flashStops;
        e.flashing = ms;
    }
    void SetElementPressed(int32_t id, bool pressed, bool) override { elements[id].pressed = pressed; }
    bool IsElementPressed(int32_t id) const override {
        // find rather than operator[] because the method is const and must not add an entry.
        auto e = elements.find(id);
        return e != elements.end() && e->second.pressed;
    }
    void SetElementImage(int32_t id, int32_t image) override { elements[id].image = image; }
    void SetElementEnabled(int32_t id, bool enabled) override { elements[id].enabled = enabled; }
    void SetElementVisible(int32_t id, bool visible) override { elements[id].visible = visible; }
    void SetElementToolTip(int32_t id, const CLbString& suffix) override { elements[id].toolTip = suffix.GetUTF8(); }
    void RefreshElementToolTip(int32_t) override {}
    bool HasMeters() const override { return true; }
    void SetMeterLevel(int32_t id, uint32_t level) override { elements[id].level = level; }
    bool HasIncomingCallImage() const override { return incomingImage; }
    void RepaintMainWindow() override { ++repaints; }
    void HideMainWindow() override { ++hides; }
    bool MainWindowHasFocus() const override { return focused; }
    bool ActiveMenuHasCallableEntry() const override { return false; }
    bool DialActiveMenuEntry() override { return false; }

    std::map<int32_t, TElement> elements;
    std::map<int32_t, bool> present;
    bool incomingImage = true;
    bool focused = true;
    int repaints = 0;
    int hides = 0;
};

class LinesFixture : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Load(
            "[ui_messages]\nDialTone=\"Dial tone\"\nIncoming=\"Call "
            "Incoming\"\nDialing=\"Dialing\"\nConnected=\"Connected\"\n"
            "CallOnHold=\"On hold\"\nHangingUp=\"Hanging up\"\nRegistered=\"Registered\"\nNotRegistered=\"Not "
            "registered\"\n"
            "LogoutRegistered=\"Logging out\"\nLogoutNotRegistered=\"Logged out\"\nRegisterFailedError=\"Registration "
            "failed\"\n"
            "ConnectingBurrows=\"Connecting to relay\"\nConnectedBurrows=\"Connected to relay\"\n"
            "FirewallSymmetricNAT=\"Symmetric NAT\"\nDiscoveringNAT=\"Discovering NAT\"\nAudioNoProblem=\"Audio "
            "works\"\n"
            "AudioDeviceInUse=\"Audio device in use\"\nCallNotApproved=\"Call not approved\"\n"
            "CommandExecuted=\"Command executed\"\n"
            "[special_dial_numbers]\nCleanRegistry=\"***517\"\nLoadHiddenMenuSettings=\"***2861\"\n");
        CQspCallLines::THost host;
        // Clearing `pending` hands the number over once: a second registration finds nothing left
        // to dial.
        host.takePendingDialString = [this] {
            CLbString taken(pending.c_str());
            pending.clear();
            return taken;
        };
        host.cleanRegistry = [this] {
            ++cleans;
            return cleanSucceeds;
        };
        host.addDiagnostics = [this](const CLbString& text) { diagnostics += text.GetUTF8(); };
        // Only id 0 gets a filled record; any other id still returns true with the record left as
        // it came.
        host.accounts = [](int32_t id, CQspProxyInfo& record) {
            if (id != 0) return true;
            record.SetUsername(CLbString("alice"));
            record.SetDisplayName(CLbString("Alice"));
            record.SetDomain(CLbString("example.com"));
            record.SetVoiceMailServer(CLbString("sip:vm@example.com"));
            return true;
        };
        // The clock captures `this`, so assigning `now` in a test moves the lines' time without
        // further calls.
        lines = std::make_unique<CQspCallLines>(
            elements, [this] { return now; }, host);
        lines->SetPeers(&sip, &http, &usb);
        // Counts and UI settings are loaded once here; tests that change a setting call
        // LoadLineCounts or LoadUISettings again for it to take effect.
        lines->LoadLineCounts();
        lines->LoadUISettings({0, 8, 3});
    }
    void TearDown() override {
        // Resetting here destroys the lines while the settings fixture is still set up, instead of
        // later with the fixture object.
        lines.reset();
        SettingsFixture::TearDown();
    }
    // Returns null once a line's record is gone, which tests check after a hang-up.
    const CQspCallLines::TLineInfo* Line(int32_t id) { return lines->FindLine(id, true, false); }
    std::string Status(int32_t id) {
        const auto* line = Line(id);
        // A missing line yields "(no line)", so a status comparison fails with a readable value
        // instead of dereferencing null.
        return line != nullptr ? line->statusText.GetUTF8() : "(no line)";
    }
    CRecordingElements::TElement& Element(int32_t id) { return elements.elements[id]; }

    uint64_t now = 100000;
    std::string pending;
    // The value cleanRegistry returns; `cleans` counts how often it was called.
    bool cleanSucceeds = true;
    int cleans = 0;
    std::string diagnostics;
    CRecordingSIP sip;
    CRecordingUSB usb;
    CRecordingHTTP http;
    // The lines are constructed with `elements` and given pointers to the peers, so `lines` is
    // declared last and thus destroyed before all of them.
    CRecordingElements elements;
    std::unique_ptr<CQspCallLines> lines;
};

}  // namespace vtest
