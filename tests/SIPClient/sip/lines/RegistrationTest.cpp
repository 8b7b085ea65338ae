// The registration driver on the fixture's clock: its gates in order, REGISTER and refresh
// timing, failures and their back-off, per-account and overall states, the CR LF keep-alive,
// and the unregistration at close with the shutdown report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/sip/lines/LinesFixture.h"

namespace {

using Strings = std::vector<std::string>;

class Registration : public vtest::LinesFixture {
protected:
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nProxyServer=127.0.0.1\n"
               "ShouldRegister=" +
               std::to_string(AliceRegisters()) + "\nPassword=secret\n" + MoreAccounts() +
               "[settings]\nReregisterProxyInSeconds=1800\n" + Settings();
    }
    virtual std::string MoreAccounts() const { return std::string(); }
    virtual int AliceRegisters() const { return 1; }

    // The module listening, NAT known and the wizard done: the next tick registers.
    void StartOpen() {
        Start();
        m_sip->OnListening(0);
        m_sip->NotifyNATMode(0);
        m_sip->NotifyDoneAudioTuningWizard();
        ClearLogs();
    }

    Strings Registers() const { return m_sip->SentStartingWith("REGISTER "); }
    // The Expires the last REGISTER order of the account asked for.
    int32_t OrderedExpires(int32_t proxyId) {
        CQspSIPCall* call = m_sip->FindCallByCallID(m_sip->GetRegistrationCallID(proxyId));
        if (call == nullptr || call->m_transactions.empty()) return -1;
        return call->m_transactions.back().info.nNumber;
    }
    // Answers the last REGISTER sent.
    void Answer(int status, const std::string& reason, const std::string& extra = "") {
        const Strings sent = Registers();
        ASSERT_FALSE(sent.empty());
        const std::string& request = sent.back();
        using vtest::HeaderOf;
        Feed("SIP/2.0 " + std::to_string(status) + " " + reason + "\r\nVia: " + HeaderOf(request, "Via") +
             "\r\nFrom: " + HeaderOf(request, "From") + "\r\nTo: " + HeaderOf(request, "To") +
             ";tag=registrar\r\nCall-ID: " + HeaderOf(request, "Call-ID") + "\r\nCSeq: " + HeaderOf(request, "CSeq") +
             "\r\n" + extra + "Content-Length: 0\r\n\r\n");
    }
    // Ticks every 250 ms until `ms` have passed.
    void Run(uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 250) {
            Advance(250);
            Tick();
        }
    }
    // An incoming call on alice's account, answered: connected.
    TQspLineInfo* ConnectedCall(const std::string& callId) {
        TQspLineInfo* line = Incoming(callId);
        if (line == nullptr) return nullptr;
        m_sip->NotifyRTPReady(line->m_nLine, 40200, 40200);
        Tick();
        m_sip->RequestLineSelect(static_cast<uint32_t>(line->m_nLine));
        return line->m_nState == eLineStateConnected ? line : nullptr;
    }
    // Answers a request as it went on the wire.
    void AnswerSent(const std::string& request, int status) {
        using vtest::HeaderOf;
        Feed("SIP/2.0 " + std::to_string(status) + " X\r\nVia: " + HeaderOf(request, "Via") +
             "\r\nFrom: " + HeaderOf(request, "From") + "\r\nTo: " + HeaderOf(request, "To") + "\r\nCall-ID: " +
             HeaderOf(request, "Call-ID") + "\r\nCSeq: " + HeaderOf(request, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
    }
    // Ticks every 250 ms until the shutdown is reported (or `limit` has passed): the time it took.
    uint64_t RunUntilShutdown(uint64_t limit = 60000) {
        uint64_t waited = 0;
        while (ui.log.Count("NotifyProtocolShutdownOk") == 0 && waited < limit) {
            Advance(250);
            Tick();
            waited += 250;
        }
        return waited;
    }
};

TEST_F(Registration, WaitsForTheSocketThenTheNATThenTheWizard) {
    Start();
    Tick();
    EXPECT_TRUE(Registers().empty());
    EXPECT_EQ(burrows.log.Count("NotifyDiscoverNAT"), 0);
    // The account is there and registers once the gates open: logging in, not missing.
    EXPECT_EQ(ui.log.Texts("NotifyRegister"), Strings{"NotifyRegister(1)"});

    m_sip->OnListening(0);
    Tick();
    Tick();
    EXPECT_EQ(burrows.log.Count("NotifyDiscoverNAT"), 1);  // asked once
    EXPECT_TRUE(Registers().empty());

    m_sip->NotifyNATMode(14);
    Tick();
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyRequestAudioTuningWizard"), 1);
    EXPECT_TRUE(Registers().empty());

    m_sip->NotifyDoneAudioTuningWizard();
    Tick();
    EXPECT_EQ(Registers().size(), 1u);
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,1)"));
    EXPECT_TRUE(ui.log.Has("NotifyRegister(1)"));
    EXPECT_TRUE(ui.log.Has("NotifyAddDiagnosticInformation(PROXY#0: 127.0.0.1:5060\r\n\r\n)"));
    EXPECT_EQ(OrderedExpires(0), 1800);
    // The registration dialog's Call-ID: a GUID without braces or dashes, "@", the domain.
    const std::string callId = m_sip->GetRegistrationCallID(0).GetUTF8();
    EXPECT_EQ(callId.size(), 32u + 1u + 9u);
    EXPECT_EQ(callId.substr(32), "@127.0.0.1");
    EXPECT_EQ(callId.find('-'), std::string::npos);
}

class RegistrationCustomLogin : public Registration {
protected:
    std::string Settings() const override { return "[custom_login]\nServer=login.example\nBringUpDialogOnStartup=1\n"; }
};

TEST_F(RegistrationCustomLogin, WaitsForTheLoginDialog) {
    StartOpen();
    Tick();
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyRequestCustomLoginDialog"), 1);
    EXPECT_TRUE(Registers().empty());
    // Calls wait for the login as well.
    m_sip->RequestCall(1, "sip:bob@127.0.0.1", 0, "");
    EXPECT_TRUE(ui.log.Has("NotifyLineHungUp(1)"));
    m_sip->NotifyDoneCustomLoginDialog();
    Tick();
    EXPECT_EQ(Registers().size(), 1u);
}

class NoAccount : public vtest::LinesFixture {
protected:
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) + "\n[provisioning]\nProvisioningURL=http://127.0.0.1:1/p\n";
    }
};

TEST_F(NoAccount, AsksForProvisioningOnEveryPass) {
    Start();
    m_sip->OnListening(0);
    m_sip->NotifyNATMode(0);
    m_sip->NotifyDoneAudioTuningWizard();
    Tick();
    Tick();
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyRequestProvisioningDialog"), 3);
    EXPECT_EQ(ui.log.Texts("NotifyRegister"), Strings{"NotifyRegister(3)"});
    EXPECT_TRUE(m_sip->sent.empty());
    // Closing with nothing registered: the shutdown is reported on the first pass.
    m_sip->NotifyApplicationClose();
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 1);
}

TEST_F(Registration, RelayModesWaitForTheRelay) {
    StartOpen();
    m_sip->NotifyNATMode(9);
    Tick();
    EXPECT_TRUE(Registers().empty());
}

struct RefreshCase {
    const char* name;
    const char* answerExtra;
    uint64_t refreshAfterMs;  // since the REGISTER that was answered
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class Refresh : public Registration, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(Refresh, ComesBeforeTheBindingLapses) {
    StartOpen();
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    const uint64_t sentAt = m_sip->fakeNow;
    Answer(200, "OK", GetParam().answerExtra);
    Tick();
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,2)"));
    EXPECT_TRUE(ui.log.Has("NotifyRegister(2)"));
    // Due once more than the refresh interval has passed since that REGISTER.
    m_sip->fakeNow = sentAt + GetParam().refreshAfterMs;
    Tick();
    EXPECT_EQ(Registers().size(), 1u);
    Advance(1);
    Tick();
    EXPECT_EQ(Registers().size(), 2u);
    // A refresh that goes out keeps the account shown as registered.
    EXPECT_EQ(ui.log.Count("NotifyRegisterForProxyID"), 2);
}

INSTANTIATE_TEST_SUITE_P(Lines, Refresh,
                         ::testing::Values(RefreshCase{"Granted120", "Expires: 120\r\n", 110000},
                                           RefreshCase{"Granted60", "Expires: 60\r\n", 54000},
                                           RefreshCase{"Granted61InContact",
                                                       "Contact: <sip:alice@127.0.0.1>;expires=61\r\n", 54900},
                                           RefreshCase{"Granted30", "Expires: 30\r\n", 25000},
                                           RefreshCase{"Granted20", "Expires: 20\r\n", 15000},
                                           RefreshCase{"Granted10", "Expires: 10\r\n", 5000},
                                           RefreshCase{"Granted4RaisedToTheFloor", "Expires: 4\r\n", 2000},
                                           RefreshCase{"NothingGranted", "", 1790000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Registration, FailureBacksOffAndShowsFailed) {
    StartOpen();
    Tick();
    Answer(403, "Forbidden");
    Tick();
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,4)"));
    EXPECT_TRUE(ui.log.Has("NotifyRegister(4)"));
    // 10 s doubled: the retry comes 20 s after the failed attempt.
    Run(19500);
    EXPECT_EQ(Registers().size(), 1u);
    Run(750);
    EXPECT_EQ(Registers().size(), 2u);
}

// A changed account registers at once: neither the back-off of its refused credentials nor a
// tick holds it (the repeating tick is stopped here, so only the pass the change brings about
// can send it). The same settings read again leave the refused credentials to their back-off.
TEST_F(Registration, AChangedAccountRegistersAtOnceAndAnUnchangedOneWaitsOutItsBackOff) {
    StartOpen();
    ASSERT_NO_FATAL_FAILURE(RunOnlyOneShotTimers());
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    Answer(403, "Forbidden");
    ASSERT_TRUE(PumpUntil([&] { return ui.log.Has("NotifyRegister(4)"); }));

    m_sip->NotifySettingsChanged();
    ASSERT_TRUE(PumpUntil([&] { return m_sip->m_tickSoonTimers.empty(); }));
    Tick();
    EXPECT_EQ(Registers().size(), 1u);

    QspSetSettingPassword(CLbString("general:Password"), CLbString("corrected"), false);
    m_sip->NotifySettingsChanged();
    EXPECT_TRUE(PumpUntil([&] { return Registers().size() == 2u; }));
}

// The registrar's answer reaches the main window's display at once: the overall state is
// reported by a pass the answer brings about, not one a tick later (the repeating tick is
// stopped here, so only that pass can report it).
TEST_F(Registration, TheOverallStateFollowsTheAnswerWithoutWaitingForATick) {
    const struct {
        int status;
        const char* reason;
        const char* shown;
    } answers[] = {{403, "Forbidden", "NotifyRegister(4)"}, {200, "OK", "NotifyRegister(2)"}};
    StartOpen();
    ASSERT_NO_FATAL_FAILURE(RunOnlyOneShotTimers());
    size_t sent = 0;
    for (const auto& a : answers) {
        SCOPED_TRACE(a.status);
        Tick();
        ASSERT_EQ(Registers().size(), ++sent);
        EXPECT_FALSE(ui.log.Has(a.shown));
        Answer(a.status, a.reason, "Expires: 3600\r\n");
        EXPECT_TRUE(PumpUntil([&] { return ui.log.Has(a.shown); }))
            << ::testing::PrintToString(ui.log.Texts("NotifyRegister"));
        Advance(20250);  // past the failure's back-off: the next tick registers again
    }
}

TEST_F(Registration, TimeOutShowsTimedOut) {
    StartOpen();
    Tick();
    Run(40000);                         // no answer: the transaction gives up
    EXPECT_GT(Registers().size(), 1u);  // resent meanwhile
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,5)"));
    EXPECT_TRUE(ui.log.Has("NotifyRegister(5)"));
}

// 423 Interval Too Brief: the REGISTER goes again at once asking for the registrar's
// Min-Expires (RFC 3261 10.2.8), within a one-day cap; the failure shows only when that is
// refused too (or cannot be asked for), and then backs off as any failure.
struct IntervalCase {
    const char* name;
    const char* minExpires;  // of the first 423
    int secondStatus;        // the answer to the retry; 0: no retry expected
    size_t registersAfter;   // REGISTERs sent once the answers are in
    int32_t state;           // the account's state then
};
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class IntervalTooBrief : public Registration, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalTooBrief, IsRetriedOnceWithTheMinimumAsked) {
    const IntervalCase& c = GetParam();
    StartOpen();
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    EXPECT_EQ(vtest::HeaderOf(Registers().back(), "Expires"), "1800");
    Answer(423, "Interval Too Brief", std::string("Min-Expires: ") + c.minExpires + "\r\n");
    if (c.secondStatus != 0) {
        ASSERT_EQ(Registers().size(), 2u);  // at once, not after a back-off
        EXPECT_EQ(vtest::HeaderOf(Registers().back(), "Expires"), c.minExpires);
        Answer(c.secondStatus, c.secondStatus == 200 ? "OK" : "Interval Too Brief",
               c.secondStatus == 200 ? "Expires: 3600\r\n" : "Min-Expires: 7200\r\n");
    }
    Tick();
    EXPECT_EQ(Registers().size(), c.registersAfter);
    EXPECT_EQ(ui.log.Last("NotifyRegisterForProxyID"), (Strings{"0", std::to_string(c.state)}));
    if (c.state == 2) {
        // Later refreshes ask for the registrar's minimum from the start.
        Run(3600000);
        ASSERT_GT(Registers().size(), c.registersAfter);
        EXPECT_EQ(vtest::HeaderOf(Registers().back(), "Expires"), c.minExpires);
        EXPECT_FALSE(ui.log.Has("NotifyRegisterForProxyID(0,4)"));
    } else {
        // The failure back-off: nothing more for the first 20 s.
        Run(19500);
        EXPECT_EQ(Registers().size(), c.registersAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, IntervalTooBrief,
                         ::testing::Values(IntervalCase{"RetriedAndGranted", "3600", 200, 2, 2},
                                           IntervalCase{"RetriedAndRefusedAgain", "3600", 423, 2, 4},
                                           IntervalCase{"PastTheOneDayCap", "86401", 0, 1, 4},
                                           IntervalCase{"NoMoreThanAsked", "1800", 0, 1, 4},
                                           IntervalCase{"NoMinimumGiven", "", 0, 1, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A registrar granting a second: refreshed at the floor, not every tick, and the log says
// once that the grant was below it.
TEST_F(Registration, TinyGrantIsRefreshedAtTheFloorAndToldOnce) {
    StartOpen();
    testing::internal::CaptureStderr();
    size_t answered = 0;
    for (uint64_t t = 0; t < 10000; t += 250) {
        Advance(250);
        Tick();
        for (; answered < Registers().size(); ++answered) Answer(200, "OK", "Expires: 1\r\n");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The first REGISTER at 0.25 s, then one on the first tick past each 2 s floor: 2.5, 4.75,
    // 7 and 9.25 s.
    EXPECT_EQ(Registers().size(), 5u);
    size_t told = 0;
    for (size_t at = 0; (at = err.find("the registrar granted 1 s", at)) != std::string::npos; ++at) ++told;
    EXPECT_EQ(told, 1u) << err;
    EXPECT_NE(err.find("below the floor of 2 s"), std::string::npos) << err;
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,2)"));
}

// A 2xx that grants no time leaves no binding (RFC 3261 10.2.4): the account shows failed, the
// log says why, and the REGISTER is retried after the failure back-off, not refreshed at once
// or never. The first answer or a refresh's may say so, in Expires or in our Contact.
struct NoTimeCase {
    const char* name;
    bool refresh;
    bool inContact;
};
void PrintTo(const NoTimeCase& c, std::ostream* os) { *os << c.name; }

class NoTimeGranted : public Registration, public ::testing::WithParamInterface<NoTimeCase> {};

TEST_P(NoTimeGranted, IsAFailureThatBacksOff) {
    const NoTimeCase& c = GetParam();
    StartOpen();
    Tick();
    if (c.refresh) {
        Answer(200, "OK", "Expires: 10\r\n");
        Run(5250);
        ASSERT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,2)"));
    }
    const size_t sent = Registers().size();
    // Our Contact as the REGISTER gave it, without the expires it asked for.
    std::string contact = vtest::HeaderOf(Registers().back(), "Contact");
    contact = contact.substr(0, contact.find('>') + 1);
    ASSERT_FALSE(contact.empty());
    testing::internal::CaptureStderr();
    Answer(200, "OK", c.inContact ? "Contact: " + contact + ";expires=0\r\n" : "Expires: 0\r\n");
    Tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ui.log.Last("NotifyRegisterForProxyID"), (Strings{"0", "4"}));
    EXPECT_EQ(ui.log.Last("NotifyRegister"), Strings{"4"});
    EXPECT_NE(err.find("account 0: registration failed: 200 OK, but the registrar granted no time"), std::string::npos)
        << err;
    Run(19500);
    EXPECT_EQ(Registers().size(), sent);
    Run(750);
    EXPECT_EQ(Registers().size(), sent + 1);
}

INSTANTIATE_TEST_SUITE_P(Lines, NoTimeGranted,
                         ::testing::Values(NoTimeCase{"FirstInExpires", false, false},
                                           NoTimeCase{"FirstInContact", false, true},
                                           NoTimeCase{"RefreshInExpires", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A registrar's answer too large to read (a Contact list past its bounds, a nonce past the
// longest header line) ends the REGISTER once as failed: the account shows the failure with
// the refusal in the answer's text, and the next REGISTER waits out the failure back-off
// instead of the REGISTER being resent as if nothing had come.
struct LargeAnswerCase {
    const char* name;
    int status;
    std::string extra;
};
void PrintTo(const LargeAnswerCase& c, std::ostream* os) { *os << c.name; }

class LargeRegistrarAnswer : public Registration, public ::testing::WithParamInterface<LargeAnswerCase> {};

TEST_P(LargeRegistrarAnswer, IsRefusedOnceAndBacksOff) {
    StartOpen();
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    Answer(GetParam().status, GetParam().status == 200 ? "OK" : "Unauthorized", GetParam().extra);
    Tick();
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,4)"));
    bool told = false;
    for (const std::string& text : ui.log.Texts("NotifyAddDiagnosticInformation"))
        told = told ||
               (text.rfind("NotifyAddDiagnosticInformation(SIP/2.0 " + std::to_string(GetParam().status), 0) == 0 &&
                text.find("[refused: ") != std::string::npos);
    EXPECT_TRUE(told);
    Run(19500);
    EXPECT_EQ(Registers().size(), 1u);
    Run(750);
    EXPECT_EQ(Registers().size(), 2u);
}

std::string ManyContacts() {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "Contact: <sip:alice@10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                ":5060>;expires=3600\r\n";
    return text;
}

INSTANTIATE_TEST_SUITE_P(Lines, LargeRegistrarAnswer,
                         ::testing::Values(LargeAnswerCase{"ThousandContacts", 200, ManyContacts()},
                                           LargeAnswerCase{"HugeNonce", 401,
                                                           "WWW-Authenticate: Digest realm=\"r\", nonce=\"" +
                                                               std::string(9000, 'n') + "\"\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

class TwoAccounts : public Registration {
protected:
    std::string MoreAccounts() const override {
        return "Username1=bob\nDisplayName1=Bob\nDomain1=127.0.0.2\nProxyServer1=127.0.0.2\nShouldRegister1=1\n";
    }
};

// A failed account beside one that is still registering shows failed overall.
TEST_F(TwoAccounts, FailureWinsOverall) {
    StartOpen();
    Tick();
    ASSERT_EQ(Registers().size(), 2u);
    Strings sent = Registers();
    // Answer only alice's.
    for (const auto& r : sent) {
        if (r.find("alice") == std::string::npos) continue;
        using vtest::HeaderOf;
        Feed("SIP/2.0 403 Forbidden\r\nVia: " + HeaderOf(r, "Via") + "\r\nFrom: " + HeaderOf(r, "From") +
             "\r\nTo: " + HeaderOf(r, "To") + ";tag=x\r\nCall-ID: " + HeaderOf(r, "Call-ID") +
             "\r\nCSeq: " + HeaderOf(r, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
    }
    Tick();
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(0,4)"));
    EXPECT_TRUE(ui.log.Has("NotifyRegisterForProxyID(1,1)"));
    EXPECT_EQ(ui.log.Last("NotifyRegister"), Strings{"4"});
}

class KeepAlive : public Registration {
protected:
    std::string Settings() const override {
        return "SendUDPKeepAliveMessagesToProxy=1\nFrequencySendUDPKeepAliveMessagesToProxy=10000\n";
    }
    size_t KeepAlives() const {
        size_t n = 0;
        for (const auto& s : m_sip->sent) n += s.text == "\r\n" && s.to.GetAddressString(true) == "127.0.0.1:5060";
        return n;
    }
};

TEST_F(KeepAlive, SendsCRLFToTheProxyEachPeriod) {
    StartOpen();
    Tick();
    EXPECT_EQ(KeepAlives(), 1u);
    Run(10000);
    EXPECT_EQ(KeepAlives(), 1u);  // due once more than the period has passed
    Run(250);
    EXPECT_EQ(KeepAlives(), 2u);
    Run(10250);
    EXPECT_EQ(KeepAlives(), 3u);
}

TEST_F(KeepAlive, NotThroughTheRelay) {
    StartOpen();
    m_sip->NotifyNATMode(8);
    Run(30000);
    EXPECT_EQ(KeepAlives(), 0u);
}

TEST_F(Registration, CloseUnregistersThenReportsShutdown) {
    StartOpen();
    Tick();
    Answer(200, "OK", "Expires: 3600\r\n");
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    m_sip->NotifyApplicationClose();
    Tick();
    ASSERT_EQ(Registers().size(), 2u);
    EXPECT_EQ(OrderedExpires(0), 0);
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 0);
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 0);  // waits for the answer
    Answer(200, "OK");
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 1);
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 2);  // on every pass until the end
    // A second close changes nothing: no further REGISTER.
    m_sip->NotifyApplicationClose();
    Run(20000);
    EXPECT_EQ(Registers().size(), 2u);
}

// A registrar that has gone silent holds the stop only for the stop's bound, with a resend
// meanwhile; not for the transaction time-out of other requests.
TEST_F(Registration, SilentRegistrarHoldsTheCloseOnlyForTheStopsBound) {
    StartOpen();
    Tick();
    Answer(200, "OK", "Expires: 3600\r\n");
    Tick();
    m_sip->NotifyApplicationClose();
    Tick();
    ASSERT_EQ(Registers().size(), 2u);
    ASSERT_EQ(OrderedExpires(0), 0);
    const uint64_t bound = CQspSIPProtocol::kStopBoundMs;
    const uint64_t waited = RunUntilShutdown();
    EXPECT_GE(waited, bound);
    EXPECT_LE(waited, bound + 500);
    EXPECT_GT(Registers().size(), 2u) << "resent within the bound";
}

TEST_F(Registration, FailedUnregisterStillShutsDown) {
    StartOpen();
    Tick();
    Answer(200, "OK");
    Tick();
    m_sip->NotifyApplicationClose();
    Tick();
    ASSERT_EQ(Registers().size(), 2u);
    Answer(500, "Server Error");
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 1);
    EXPECT_EQ(Registers().size(), 2u);
}

// A call hung up at close: its BYE goes first on the wire, the unregistration right after it
// without waiting for its answer, and the shutdown waits for both answers.
TEST_F(Registration, HangUpGoesBeforeTheUnregisterAndBothEndBeforeTheShutdown) {
    StartOpen();
    Tick();
    Answer(200, "OK");
    Tick();
    TQspLineInfo* line = ConnectedCall("in-close");
    ASSERT_NE(line, nullptr);
    m_sip->sent.clear();

    m_sip->RequestLineHangup(static_cast<uint32_t>(line->m_nLine));
    m_sip->NotifyApplicationClose();
    const Strings byes = m_sip->SentStartingWith("BYE ");
    ASSERT_EQ(byes.size(), 1u);
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    EXPECT_EQ(OrderedExpires(0), 0);
    EXPECT_EQ(m_sip->sent.front().text.rfind("BYE ", 0), 0u) << "the BYE leaves first";
    Answer(200, "OK");
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 0) << "the BYE is still unanswered";
    AnswerSent(byes.front(), 200);
    EXPECT_TRUE(line->m_bClosed);
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 1);
}

// The close waits for the hang-ups of every account, registering or not: the BYE is resent when
// the far end drops it, and the shutdown comes once it is answered, or at the stop's bound when
// it never is. With a silent registrar besides, the unregister keeps to the same bound.
struct TStopCase {
    const char* name;
    bool registers;
    int answeredSend;       // the BYE send the far end answers (1: the first); 0: none
    bool registrarAnswers;  // the unregister is answered at once
};
void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.name; }

class StopWithACall : public Registration, public ::testing::WithParamInterface<TStopCase> {
protected:
    int AliceRegisters() const override { return GetParam().registers ? 1 : 0; }
};

TEST_P(StopWithACall, WaitsForEachHangUpWithinOneBound) {
    const TStopCase& c = GetParam();
    StartOpen();
    Tick();
    if (c.registers) {
        Answer(200, "OK", "Expires: 3600\r\n");
        Tick();
    }
    ASSERT_EQ(Registers().size(), c.registers ? 1u : 0u);
    TQspLineInfo* line = ConnectedCall("in-stop");
    ASSERT_NE(line, nullptr);
    const int32_t number = line->m_nLine;
    m_sip->sent.clear();

    m_sip->RequestLineHangup(static_cast<uint32_t>(number));
    m_sip->NotifyApplicationClose();
    Tick();
    if (c.registers) {
        ASSERT_EQ(Registers().size(), 1u);
        if (c.registrarAnswers) Answer(200, "OK");
    }
    uint64_t waited = 0;
    while (ui.log.Count("NotifyProtocolShutdownOk") == 0 && waited < 60000) {
        const Strings byes = m_sip->SentStartingWith("BYE ");
        if (c.answeredSend != 0 && static_cast<int>(byes.size()) == c.answeredSend && !line->m_bClosed)
            AnswerSent(byes.back(), 200);
        Advance(250);
        Tick();
        waited += 250;
    }
    const Strings byes = m_sip->SentStartingWith("BYE ");
    EXPECT_GE(byes.size(), 2u) << "resent inside the bound";
    if (c.answeredSend != 0) {
        EXPECT_EQ(byes.size(), static_cast<size_t>(c.answeredSend));
    }
    EXPECT_TRUE(ui.log.Has("NotifyLineHungUp(" + std::to_string(number) + ")"));
    EXPECT_LE(waited, CQspSIPProtocol::kStopBoundMs + 500);
    if (c.registers && !c.registrarAnswers) {
        EXPECT_GE(Registers().size(), 2u) << "the unregister resent";
    }
    // No request of the close goes after the shutdown.
    const size_t sent = m_sip->sent.size();
    Run(20000);
    for (size_t i = sent; i < m_sip->sent.size(); ++i) {
        const std::string& text = m_sip->sent[i].text;
        EXPECT_TRUE(text == "\r\n" || text.rfind("SIP/2.0 ", 0) == 0) << text;  // keep-alives, answers
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, StopWithACall,
                         ::testing::Values(TStopCase{"NotRegisteringByeDroppedOnce", false, 2, false},
                                           TStopCase{"NotRegisteringByeNeverAnswered", false, 0, false},
                                           TStopCase{"RegisteredByeDroppedOnce", true, 2, true},
                                           TStopCase{"RegisteredByeAndUnregisterNeverAnswered", true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A call still ringing in at the stop is refused; a caller that never acknowledges the refusal
// holds the stop no longer than the bound.
TEST_F(Registration, RingingCallRefusedAtTheStopHoldsItNoLongerThanTheBound) {
    StartOpen();
    Tick();
    Answer(200, "OK");
    Tick();
    TQspLineInfo* line = Incoming("in-ringing");
    ASSERT_NE(line, nullptr);
    m_sip->sent.clear();
    m_sip->RequestLineHangup(static_cast<uint32_t>(line->m_nLine));
    m_sip->NotifyApplicationClose();
    Tick();
    Answer(200, "OK");
    const uint64_t waited = RunUntilShutdown();
    EXPECT_LE(waited, CQspSIPProtocol::kStopBoundMs + 500);
    EXPECT_FALSE(m_sip->SentStartingWith("SIP/2.0 603").empty());
}

// A line left hanging up whose call has no request under way (nothing will end it) holds the
// stop no longer than the bound.
TEST_F(Registration, StuckHangUpHoldsTheStopNoLongerThanTheBound) {
    StartOpen();
    Tick();
    Answer(200, "OK");
    Tick();
    ASSERT_NE(CallOnLine(1, eLineStateHangingUp), nullptr);
    m_sip->NotifyApplicationClose();
    Tick();
    Answer(200, "OK");
    Tick();
    EXPECT_EQ(ui.log.Count("NotifyProtocolShutdownOk"), 0);
    EXPECT_LE(RunUntilShutdown(), CQspSIPProtocol::kStopBoundMs + 500);
}

// A REGISTER still unanswered (or answered only 100) at the stop is given up at once; as the
// registrar may have taken it, an unregister follows, inside the stop's bound.
class RegisterInFlightAtTheStop : public Registration, public ::testing::WithParamInterface<int> {};

TEST_P(RegisterInFlightAtTheStop, IsUndoneWithinTheBound) {
    StartOpen();
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    ASSERT_EQ(OrderedExpires(0), 1800);
    if (GetParam() != 0) Answer(GetParam(), "Trying");
    Run(500);
    m_sip->NotifyApplicationClose();
    Tick();
    ASSERT_GE(Registers().size(), 2u);
    EXPECT_EQ(OrderedExpires(0), 0);
    const uint64_t waited = RunUntilShutdown();
    EXPECT_LE(waited, CQspSIPProtocol::kStopBoundMs + 500);
    EXPECT_GE(Registers().size(), 3u) << "the unregister resent inside the bound";
}

INSTANTIATE_TEST_SUITE_P(Lines, RegisterInFlightAtTheStop, ::testing::Values(0, 100),
                         [](const auto& info) { return info.param == 0 ? "Unanswered" : "AnsweredTrying"; });

// The stop only undoes bindings: an account not shown registered when the stop begins is never
// shown so by it, whether it has nothing to undo or unregisters a REGISTER the registrar may have
// taken; an unregistration the registrar takes is no registration.
enum class EBeforeStop {
    eRegisterOut,  // the first REGISTER still unanswered
    eGivenUp,      // it got no answer and was given up ("No answer from proxy")
    eRetryOut,     // ... and the next one is out
    eRefused,      // 403
    eBindingLost,  // registered for 60 s, then its refresh got no answer
};
struct TStopStateCase {
    const char* name;
    EBeforeStop before;
    int unregisterAnswer;  // the answer to the unregister, when one goes; 0: none
};
void PrintTo(const TStopStateCase& c, std::ostream* os) { *os << c.name; }

class StopOfAnAccountNotRegistered : public Registration, public ::testing::WithParamInterface<TStopStateCase> {
protected:
    // Ticks every 250 ms until `cond` holds, for at most two minutes.
    bool RunUntil(const std::function<bool()>& cond) {
        for (uint64_t waited = 0; !cond(); waited += 250) {
            if (waited >= 120000) return false;
            Advance(250);
            Tick();
        }
        return true;
    }
};

TEST_P(StopOfAnAccountNotRegistered, NeverShowsItRegistered) {
    const TStopStateCase& c = GetParam();
    StartOpen();
    Tick();
    ASSERT_EQ(Registers().size(), 1u);
    const auto told = [&](const std::string& text) { return ui.log.Has(text); };
    switch (c.before) {
    case EBeforeStop::eRegisterOut:
        Run(500);
        break;
    case EBeforeStop::eGivenUp:
        ASSERT_TRUE(RunUntil([&] { return told("NotifyRegisterForProxyID(0,5)"); }));
        break;
    case EBeforeStop::eRetryOut: {
        ASSERT_TRUE(RunUntil([&] { return told("NotifyRegisterForProxyID(0,5)"); }));
        const size_t sent = Registers().size();
        ASSERT_TRUE(RunUntil([&] { return Registers().size() > sent; }));
        break;
    }
    case EBeforeStop::eRefused:
        Answer(403, "Forbidden");
        Tick();
        ASSERT_TRUE(told("NotifyRegisterForProxyID(0,4)"));
        break;
    case EBeforeStop::eBindingLost:
        Answer(200, "OK", "Expires: 60\r\n");
        Tick();
        ASSERT_TRUE(told("NotifyRegisterForProxyID(0,2)"));
        ui.log.Clear();
        ASSERT_TRUE(RunUntil([&] { return told("NotifyRegisterForProxyID(0,1)"); })) << "the refresh never failed";
        break;
    }
    const size_t before = Registers().size();
    ui.log.Clear();
    m_sip->NotifyApplicationClose();
    Tick();
    if (c.unregisterAnswer != 0 && Registers().size() > before) {
        ASSERT_EQ(OrderedExpires(0), 0);
        Answer(c.unregisterAnswer, "OK");
    }
    EXPECT_LE(RunUntilShutdown(), CQspSIPProtocol::kStopBoundMs + 500);
    Run(1000);
    // What the stop tells, if anything, is that the account is not registered.
    const Strings accountStates = ui.log.Texts("NotifyRegisterForProxyID");
    const Strings overallStates = ui.log.Texts("NotifyRegister");
    for (const std::string& state : accountStates)
        EXPECT_EQ(state, "NotifyRegisterForProxyID(0,1)") << ::testing::PrintToString(accountStates);
    for (const std::string& state : overallStates)
        EXPECT_EQ(state, "NotifyRegister(1)") << ::testing::PrintToString(overallStates);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StopOfAnAccountNotRegistered,
    ::testing::Values(TStopStateCase{"RegisterOutUnregisterUnanswered", EBeforeStop::eRegisterOut, 0},
                      TStopStateCase{"RegisterOutUnregisterTaken", EBeforeStop::eRegisterOut, 200},
                      TStopStateCase{"GivenUp", EBeforeStop::eGivenUp, 0},
                      TStopStateCase{"GivenUpRetryOutUnregisterTaken", EBeforeStop::eRetryOut, 200},
                      TStopStateCase{"Refused", EBeforeStop::eRefused, 0},
                      TStopStateCase{"BindingLostUnregisterTaken", EBeforeStop::eBindingLost, 200}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
