// Reports from the media modules, the UI and the relay client, and the REGISTER outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using vtest::SIPModuleFixture;

class ModuleNotifications : public SIPModuleFixture {};

struct ReadyCase {
    const char* name;
    int32_t before;
    int32_t after;
};
void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

// Each case sets a raw state before the RTP report and gives the state expected after it.
class RTPReady : public SIPModuleFixture, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(RTPReady, StoresThePortsAndMovesOnlyTheWaitingStates) {
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(2, 0, "");
    line->m_nState = GetParam().before;
    // The ports are stored whatever the state; only the Incoming and Outgoing waiting states
    // advance, to the next state.
    EXPECT_EQ(m_sip->NotifyRTPReady(2, 8000, 18000), 0);
    EXPECT_EQ(line->m_nLocalRTPPort, 8000);
    EXPECT_EQ(line->m_nMappedRTPPort, 18000);
    EXPECT_EQ(line->m_nState, GetParam().after);
    // Returns 0 even for a line without a record, changing nothing.
    EXPECT_EQ(m_sip->NotifyRTPReady(3, 1, 2), 0) << "a line without record is ignored";
}

INSTANTIATE_TEST_SUITE_P(SIPModule, RTPReady,
                         ::testing::Values(ReadyCase{"Incoming", 3, 4}, ReadyCase{"Outgoing", 6, 7},
                                           ReadyCase{"Connected", 16, 16}, ReadyCase{"Ringing", 5, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state moves to Connecting only from Dialing on an open line. A line still waiting for RTP,
// or one already closed, keeps its state.
TEST_F(ModuleNotifications, AnnouncementPlayedSendsOnlyAnOpenDialingLineOn) {
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    line->m_nState = eLineStateDialingWaitingForRTP;
    m_sip->NotifyAudioAdBeginPlayed(1);
    EXPECT_EQ(line->m_nState, eLineStateDialingWaitingForRTP);
    line->m_nState = eLineStateDialing;
    line->m_bClosed = 1;
    m_sip->NotifyAudioAdBeginPlayed(1);
    EXPECT_EQ(line->m_nState, eLineStateDialing) << "hung up meanwhile";
    line->m_bClosed = 0;
    m_sip->NotifyAudioAdBeginPlayed(1);
    EXPECT_EQ(line->m_nState, eLineStateConnecting);
}

struct KeepAliveCase {
    const char* name;
    uint32_t duration;
    uint64_t period;
};
void PrintTo(const KeepAliveCase& c, std::ostream* os) { *os << c.name; }

class KeepAlive : public SIPModuleFixture, public ::testing::WithParamInterface<KeepAliveCase> {};

// Worked cases: 30000 gives 22500. 8000 would give 6000, which is below the floor, so 10000. 30003
// gives 22500, not 22502, so the duration is rounded down before the three quarters are taken.
// Zero gives the floor.
TEST_P(KeepAlive, PeriodIsThreeQuartersOfTheOpenDurationButNotBelowTheSetting) {
    StartModule();
    m_sip->NotifyKeepAliveDurationOkay(GetParam().duration);
    EXPECT_EQ(m_sip->m_nKeepAlivePeriodMs, GetParam().period);
}

INSTANTIATE_TEST_SUITE_P(SIPModule, KeepAlive,
                         ::testing::Values(KeepAliveCase{"Long", 30000, 22500}, KeepAliveCase{"Short", 8000, 10000},
                                           KeepAliveCase{"RoundsDownFirst", 30003, 22500},
                                           KeepAliveCase{"Zero", 0, 10000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleNotifications, RelayAddressKeepsItsGrantedPortUnlessForced) {
    StartModule();
    // The test sets this firewall type so that the relay path is taken.
    m_sip->m_nFirewallType = 9;
    // A ready relay with no granted port yet makes the module ask it for a SIP port.
    m_sip->NotifyBurrowsReady(0x0A000001, false);
    EXPECT_EQ(burrows.log.Count("NotifyRequestSIPPort"), 1);
    m_sip->NotifyBurrowsSIPPort(7000);
    EXPECT_TRUE(ui.log.Has("NotifyAddDiagnosticInformation(Burrows: 10.0.0.1:7000\r\n\r\n)"));
    // Not forced and a port already granted: the port is kept and no new request is made.
    m_sip->NotifyBurrowsReady(0x0A000001, false);
    EXPECT_EQ(m_sip->m_BurrowsAddress.GetPort(), 7000);
    EXPECT_EQ(burrows.log.Count("NotifyRequestSIPPort"), 1);
    // Forced drops the granted port to 0 and asks for a new one.
    m_sip->NotifyBurrowsReady(0x0A000001, true);
    EXPECT_EQ(m_sip->m_BurrowsAddress.GetPort(), 0);
    EXPECT_EQ(burrows.log.Count("NotifyRequestSIPPort"), 2);
    // A grant of port 0 counts as no port, so the module asks once more.
    m_sip->NotifyBurrowsSIPPort(0);
    EXPECT_EQ(burrows.log.Count("NotifyRequestSIPPort"), 3) << "no port: asked again";
    // The relay's status is passed on to the UI as is.
    m_sip->NotifyBurrows(2);
    EXPECT_TRUE(ui.log.Has("NotifyBurrows(2)"));
}

TEST_F(ModuleNotifications, AfterDoneRelayPacketsAreDroppedAndFreedAndTicksDoNothing) {
    StartModule();
    m_sip->Done(5);
    const std::string text = "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n\r\n";
    // The block comes from LbHeapAlloc because the module takes ownership of it and must free it,
    // even after Done.
    auto* block = static_cast<uint8_t*>(LbHeapAlloc(static_cast<uint32_t>(text.size())));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, text.data(), text.size());
    // The sanitizer build shows a leak if the block is not freed.
    EXPECT_EQ(m_sip->NotifyPacketArrivedFromBurrows(0x7F000001, 5099, block, static_cast<uint32_t>(text.size())), 0);
    EXPECT_EQ(m_sip->NotifyTimeEvent(0, 0), 0);
    // After Done the relay status no longer reaches the UI, and an address change is not counted.
    m_sip->NotifyBurrows(1);
    EXPECT_EQ(ui.log.Count("NotifyBurrows"), 0);
    EXPECT_EQ(m_sip->NotifyIPAddressChanged(), 0);
    EXPECT_EQ(m_sip->GetAddressChangeCount(), 0u);
}

TEST_F(ModuleNotifications, WizardDoneIsStoredAndReloadWithTheSameAddressKeepsTheSocket) {
    StartModule();
    m_sip->NotifyDoneAudioTuningWizard();
    EXPECT_TRUE(m_sip->m_bShownAudioTuningWizardOnce);
    // The wizard flag is written to the settings, so it persists beyond the module.
    EXPECT_EQ(QspGetSettingInt("audio_tuning_wizard:ShownAudioTuningWizardOnce", 0), 1);
    const uint32_t opens = m_sip->GetSocketOpenCount();
    m_sip->NotifyReloadSettings();
    // A reload forgets the NAT mode, so discovery runs again, but the same listen address keeps
    // the socket.
    EXPECT_FALSE(m_sip->m_bNATModeKnown) << "discovery is asked for again";
    EXPECT_EQ(m_sip->GetSocketOpenCount(), opens);
    // A new listen port does reopen it.
    AddIni("[hosts]\nListenSIPPort=" + std::to_string(m_port + 1) + "\n");
    // The network settings must be loaded first, or the reload would still see the old port.
    CQspNetworkSettings::GetInstance().LoadNetworkSettings();
    m_sip->NotifyReloadSettings();
    EXPECT_EQ(m_sip->GetSocketOpenCount(), opens + 1);
}

class RegisterOutcomes : public SIPModuleFixture {
protected:
    // A finished REGISTER transaction of account 0's registration dialog.
    void Finish(uint32_t status) {
        // Account 0's registration dialog must already exist under "reg-0"; an ASSERT failure here
        // returns only from this helper.
        CQspSIPCall* call = m_sip->FindCallByCallID("reg-0");
        ASSERT_NE(call, nullptr);
        CQspSIPRequest request(call);
        // The request is prepared as a REGISTER so that the answer's CSeq method matches it.
        request.Prepare(1, CQspSIPMessage::eRegister, 0, CQspSIPURL());
        // The answer reaches the module the way the wire's does: through the dialog's update.
        CQspSIPMessage answer(status);
        answer.m_eCSeqMethod = CQspSIPMessage::eRegister;
        // Passing the answer to the request's OnMessage delivers it as a wire response would,
        // through the dialog's update.
        request.OnMessage(answer, CLbIpAddress(), 1);
    }
    TQspRegistrationInfo* record = nullptr;
};

TEST_F(RegisterOutcomes, FailuresDoubleTheIntervalUpToAMinuteAndASuccessResetsIt) {
    // ShouldRegister must be set before the module starts, so that account 0 gets a registration
    // record.
    AddIni("[general]\nShouldRegister=1\n");
    StartModule();
    record = m_sip->m_Registrations.Find(0);
    ASSERT_NE(record, nullptr);
    // The record and a call share the Call-ID, which lets Finish find the dialog.
    m_sip->m_Registrations.SetCallID(record, "reg-0");
    m_sip->AddCall(0, "reg-0");
    std::vector<uint64_t> intervals;
    for (uint32_t status : {403u, 408u, 500u, 403u}) {
        // Each failure is fed as the answer to an outstanding request; the flag must be cleared
        // afterwards.
        record->byRequestOutstanding = 1;
        Finish(status);
        intervals.push_back(record->nInterval);
        EXPECT_EQ(record->byRequestOutstanding, 0);
    }
    // Starting from 10000, each failure doubles the interval: 20000, then 40000. The next
    // doubling, 80000, is capped at 60000 and stays there.
    EXPECT_EQ(intervals, (std::vector<uint64_t>{20000, 40000, 60000, 60000}));
    // A 408 also marks the record as timed out.
    Finish(408);
    EXPECT_EQ(record->byTimedOut, 1);
    // Success resets the interval to 10000 and sets both registered flags.
    Finish(200);
    EXPECT_EQ(record->nInterval, 10000u);
    EXPECT_EQ(record->byRegistered, 1);
    EXPECT_EQ(record->byHasRegisteredOnce, 1);
    Finish(200);
    // The second 200 leaves the UI log with the single report from the first.
    EXPECT_EQ(ui.log.Texts("NotifyRegisterForProxyID"), std::vector<std::string>{"NotifyRegisterForProxyID(0,2)"})
        << "the UI hears of the success once";
}

}  // namespace
