// The registration driver alone: its stages, the rounds of one account stepped with a clock
// passed in, and the overall state.
#include "SIPClient/sip/registration/CQspRegistrationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using TStage = EQspRegistrationStage;

TEST(RegistrationStage, TheFirstUnmetConditionHoldsRegistrationBack) {
    TQspRegistrationGates all;
    all.listening = all.allowed = all.natModeKnown = all.audioWizardShown = all.hasAccounts = true;
    all.customLoginSettled = true;
    EXPECT_EQ(CQspRegistrationDriver::Stage(all), TStage::eRunning);

    struct TCase {
        void (*unmet)(TQspRegistrationGates&);
        TStage stage;
    } cases[] = {
        {[](TQspRegistrationGates& g) { g.listening = false; }, TStage::eWaitingForSocket},
        {[](TQspRegistrationGates& g) { g.allowed = false; }, TStage::eWaitingForPermission},
        {[](TQspRegistrationGates& g) { g.natModeKnown = false; }, TStage::eWaitingForNATMode},
        {[](TQspRegistrationGates& g) { g.portDiscoveryRunning = true; }, TStage::eWaitingForPortDiscovery},
        {[](TQspRegistrationGates& g) { g.audioWizardShown = false; }, TStage::eWaitingForAudioWizard},
        {[](TQspRegistrationGates& g) { g.hasAccounts = false; }, TStage::eWaitingForAccount},
        {[](TQspRegistrationGates& g) { g.customLoginSettled = false; }, TStage::eWaitingForCustomLogin},
        {[](TQspRegistrationGates& g) { g.relayMode = true; }, TStage::eWaitingForRelay},
    };
    for (const TCase& c : cases) {
        TQspRegistrationGates gates = all;
        c.unmet(gates);
        EXPECT_EQ(CQspRegistrationDriver::Stage(gates), c.stage) << static_cast<int>(c.stage);
    }
    // Earlier conditions win: no socket and no account waits for the socket.
    TQspRegistrationGates two = all;
    two.listening = false;
    two.hasAccounts = false;
    EXPECT_EQ(CQspRegistrationDriver::Stage(two), TStage::eWaitingForSocket);
    TQspRegistrationGates relay = all;
    relay.relayMode = relay.relayReady = true;
    EXPECT_EQ(CQspRegistrationDriver::Stage(relay), TStage::eRunning);
}

// Grant (seconds; 0: none, the asked-for 1800 s) -> refresh after (ms): a long binding ten
// seconds early; a short one at nine tenths or five seconds early, whichever is sooner; an
// absurd one at the floor.
TEST(RegistrationDriver, RefreshComesBeforeTheGrantEnds) {
    const struct {
        uint32_t granted;
        uint64_t refreshMs;
    } cases[] = {
        {3600, 3590000}, {0, 1790000}, {120, 110000}, {62, 52000}, {61, 54900}, {60, 54000}, {30, 25000},
        {20, 15000},     {10, 5000},   {6, 2000},     {3, 2000},   {2, 2000},   {1, 2000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CQspRegistrationDriver::RefreshIntervalMs(c.granted, 1800000), c.refreshMs) << c.granted << " s";
    // Every grant longer than the floor is renewed while it still holds.
    for (uint32_t granted = 3; granted <= 7200; ++granted)
        ASSERT_LT(CQspRegistrationDriver::RefreshIntervalMs(granted, 1800000), granted * 1000ull) << granted << " s";
}

TEST(RegistrationDriver, OnlyAGrantAtOrBelowTheFloorIsHeldToIt) {
    const struct {
        uint32_t granted;
        uint64_t floorMs;
        bool below;
        uint64_t refreshMs;
    } cases[] = {
        {1, 2000, true, 2000},     {2, 2000, true, 2000},     {3, 2000, false, 2000},
        {0, 2000, false, 1790000}, {1, 0, true, 1000},  // the floor is never under a second
        {30, 30000, true, 30000},  {31, 30000, false, 30000}, {3600, 30000, false, 3590000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.granted << " s, floor " << c.floorMs);
        EXPECT_EQ(CQspRegistrationDriver::IsGrantBelowFloor(c.granted, c.floorMs), c.below);
        EXPECT_EQ(CQspRegistrationDriver::RefreshIntervalMs(c.granted, 1800000, c.floorMs), c.refreshMs);
    }
}

TEST(RegistrationDriver, OverallStateFoldsFailureOverTimeOutOverRegisteringOverRegistered) {
    struct TCase {
        int32_t overall, state;
        bool resolvable;
        int32_t folded;
    } cases[] = {
        {eQspNoUsableAccount, eQspRegistered, true, eQspRegistered},
        {eQspNoUsableAccount, eQspRegistering, true, eQspRegistering},
        {eQspRegistered, eQspRegistering, true, eQspRegistering},
        {eQspRegistered, eQspRegistering, false, eQspRegistered},  // an unresolvable proxy holds nothing back
        {eQspRegistering, eQspRegistered, true, eQspRegistering},
        {eQspRegisterTimedOut, eQspRegistering, true, eQspRegisterTimedOut},
        {eQspRegistered, eQspRegisterTimedOut, true, eQspRegisterTimedOut},
        {eQspRegisterFailed, eQspRegisterTimedOut, true, eQspRegisterFailed},
        {eQspRegisterTimedOut, eQspRegisterFailed, true, eQspRegisterFailed},
        {eQspRegisterFailed, eQspRegistered, true, eQspRegisterFailed},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CQspRegistrationDriver::FoldOverall(c.overall, c.state, c.resolvable), c.folded)
            << c.overall << " + " << c.state;
}

// One account of a registrar, stepped with its clock.
class AccountRounds : public ::testing::Test {
protected:
    AccountRounds() : m_record(0, CQspProxyInfo(), 7) {}

    CQspRegistrationDriver::TStep Step(uint64_t now, bool resolvable = true) { return Step(m_record, now, resolvable); }
    CQspRegistrationDriver::TStep Step(TQspRegistrationInfo& record, uint64_t now, bool resolvable = true) {
        m_pass.now = now;
        return m_driver.Step(m_driver.Account(0, record), record, m_facts, resolvable, m_pass);
    }
    // A record of the account kept in `m_records`, where the close's restart of the rounds
    // finds it.
    TQspRegistrationInfo* KeptRecord() {
        auto owned = std::make_unique<TQspRegistrationInfo>(0, CQspProxyInfo(), 7);
        TQspRegistrationInfo* record = owned.get();
        m_records.Put(std::move(owned));
        return record;
    }
    // The registrar's answer as the outcome handler records it.
    void Answer(bool ok, bool timedOut = false) {
        m_record.byRequestOutstanding = 0;
        if (ok) {
            m_record.byRegistered = 1;
            m_record.byHasRegisteredOnce = 1;
            m_record.nExpiry = 60;
        } else {
            m_record.byTimedOut = timedOut ? 1 : 0;
            m_record.nInterval = std::min<uint64_t>(m_record.nInterval * 2, 60000);
        }
    }

    CQspRegistrationDriver m_driver;
    TQspRegistrationInfo m_record;
    CQspRegistrationDriver::TAccountFacts m_facts;
    CQspRegistrationDriver::TPass m_pass;
    CQspRegistrationRecords m_records;
};

TEST_F(AccountRounds, RegistersAtOnceThenRefreshesBeforeTheBindingEnds) {
    auto step = Step(1000);
    EXPECT_TRUE(step.roundBegan);
    EXPECT_TRUE(step.firstRound);
    EXPECT_TRUE(step.send);
    EXPECT_EQ(step.state, eQspRegistering);
    EXPECT_EQ(m_record.byRequestOutstanding, 1);
    // While the REGISTER is out nothing more goes.
    step = Step(1250);
    EXPECT_FALSE(step.send);
    EXPECT_TRUE(step.outstanding);

    Answer(true);
    step = Step(1500);
    EXPECT_EQ(step.state, eQspRegistered);
    EXPECT_FALSE(step.send);
    EXPECT_FALSE(step.outstanding);
    // 60 s granted: refreshed after 54 s, and shown registered meanwhile.
    EXPECT_FALSE(Step(55000).send);
    step = Step(55001);
    EXPECT_TRUE(step.roundBegan);
    EXPECT_FALSE(step.firstRound);
    EXPECT_TRUE(step.send);
    EXPECT_EQ(step.state, eQspRegistered);
}

// The time a settled account next needs a pass is the first one at which a pass acts: the module
// sleeps until then, so a late answer would lose a refresh and an early one would waste a wake-up.
TEST_F(AccountRounds, ASettledAccountIsDueExactlyWhenItsRefreshOrKeepAliveActs) {
    auto due = [&](uint64_t* at, bool resolvable = true) {
        *at = UINT64_MAX;
        m_pass.now = 0;
        return CQspRegistrationDriver::NextDue(m_driver.Account(0, m_record), m_record, m_facts, resolvable, m_pass,
                                               at);
    };
    uint64_t at = 0;
    m_pass.keepAlive = false;
    EXPECT_FALSE(due(&at)) << "never registered: the first REGISTER goes at once";
    Step(1000);
    EXPECT_FALSE(due(&at)) << "a REGISTER is out";
    Answer(true);
    ASSERT_TRUE(due(&at));
    EXPECT_EQ(at, 55001u);
    EXPECT_FALSE(Step(at - 1).send);
    EXPECT_FALSE(due(&at, false)) << "an unresolvable proxy";
    m_pass.closing = true;
    EXPECT_FALSE(due(&at)) << "the close unregisters";
    m_pass.closing = false;

    // The keep-alive falls due before the refresh; TakeKeepAlive acts at that time, not before.
    m_pass.keepAlive = true;
    m_pass.keepAlivePeriodMs = 10000;
    auto& account = m_driver.Account(0, m_record);
    m_pass.now = 20000;
    ASSERT_TRUE(m_driver.TakeKeepAlive(account, m_facts, m_pass));
    ASSERT_TRUE(due(&at));
    EXPECT_EQ(at, 30001u);
    m_pass.now = at - 1;
    EXPECT_FALSE(m_driver.TakeKeepAlive(account, m_facts, m_pass));
    m_pass.now = at;
    EXPECT_TRUE(m_driver.TakeKeepAlive(account, m_facts, m_pass));

    m_pass.now = 0;
    EXPECT_TRUE(Step(55001).send);
    EXPECT_FALSE(due(&at));
    Answer(false);
    EXPECT_FALSE(due(&at)) << "a failed account retries on the tick";
    m_facts.shouldRegister = false;
    at = 5;
    EXPECT_TRUE(CQspRegistrationDriver::NextDue(account, m_record, m_facts, true, m_pass, &at));
    EXPECT_EQ(at, 5u) << "an account that does not register adds no due time";
}

TEST_F(AccountRounds, AFailureIsRetriedAfterTheRecordsIntervalAndShownAsSuch) {
    Step(1000);
    Answer(false);  // interval 20 s now
    auto step = Step(1250);
    EXPECT_EQ(step.state, eQspRegisterFailed);
    EXPECT_FALSE(step.send);
    EXPECT_FALSE(Step(21000).send);
    step = Step(21001);
    EXPECT_TRUE(step.send);
    EXPECT_FALSE(step.roundBegan);
    Answer(false, true);
    EXPECT_EQ(Step(21250).state, eQspRegisterTimedOut);
}

// A refresh of a short binding that fails is retried on the back-off, not on the binding's
// refresh interval, which is shorter.
TEST_F(AccountRounds, AFailedRefreshOfAShortBindingKeepsToTheBackOff) {
    Step(1000);
    Answer(true);
    m_record.nExpiry = 10;  // refreshed after 5 s
    EXPECT_TRUE(Step(6001).send);
    Answer(false);  // interval 20 s now
    for (uint64_t now = 6251; now <= 26001; now += 250) ASSERT_FALSE(Step(now).send) << now;
    auto step = Step(26002);
    EXPECT_TRUE(step.send);
    EXPECT_FALSE(step.roundBegan);
}

TEST_F(AccountRounds, AnUnresolvableProxyWaitsWithoutHoldingTheCloseBack) {
    auto step = Step(1000, false);
    EXPECT_EQ(step.state, eQspRegistering);
    EXPECT_FALSE(step.send);
    EXPECT_FALSE(step.outstanding);
    EXPECT_TRUE(Step(1250).send);
}

TEST_F(AccountRounds, AnAccountThatDoesNotRegisterIsShownRegistered) {
    m_facts.shouldRegister = false;
    auto step = Step(1000);
    EXPECT_EQ(step.state, eQspRegistered);
    EXPECT_FALSE(step.send);
}

TEST_F(AccountRounds, AtCloseARegisteredAccountUnregistersOnceAtOnce) {
    TQspRegistrationInfo* record = KeptRecord();
    auto step = [&](uint64_t now) { return Step(*record, now); };
    EXPECT_TRUE(step(1000).send);
    record->byRequestOutstanding = 0;
    record->byRegistered = record->byHasRegisteredOnce = 1;
    record->nExpiry = 3600;
    EXPECT_FALSE(step(1500).send);
    record->nLastReportedState = eQspRegistered;  // as the glue reports it

    // The close restarts the round of every account in the records; the unregistration goes
    // on the first pass, beside any hang-up still under way (one bound covers both).
    m_pass.closing = true;
    m_driver.RestartRounds(m_records);
    EXPECT_EQ(record->byRegistered, 0);
    auto result = step(2000);
    EXPECT_TRUE(result.send);
    EXPECT_TRUE(result.outstanding);
    // Answered: settled, and it does not go again.
    record->byRequestOutstanding = 0;
    result = step(2250);
    EXPECT_FALSE(result.send);
    EXPECT_FALSE(result.outstanding);
    EXPECT_EQ(result.state, eQspRegistered);
}

// Nothing to undo, and nothing to claim: whatever it was last shown as, an account that never
// registered is not shown registered by the close.
TEST_F(AccountRounds, AnAccountNeverRegisteredDoesNotUnregisterAtClose) {
    m_pass.closing = true;
    for (const int32_t shown : {eQspRegistrationUnknown, eQspRegistering, eQspRegisterFailed, eQspRegisterTimedOut}) {
        m_record.nLastReportedState = shown;
        auto step = Step(1000);
        EXPECT_FALSE(step.send) << shown;
        EXPECT_FALSE(step.outstanding) << shown;
        EXPECT_EQ(step.state, eQspRegistering) << shown;
    }
}

// An account whose binding was lost (its refresh went unanswered) unregisters at close, as it
// was registered once, but is not shown registered again while it does.
TEST_F(AccountRounds, AtCloseAnAccountThatLostItsBindingIsNotShownRegisteredAgain) {
    TQspRegistrationInfo* record = KeptRecord();
    auto step = [&](uint64_t now) { return Step(*record, now); };
    EXPECT_TRUE(step(1000).send);
    record->byRequestOutstanding = 0;
    record->byRegistered = record->byHasRegisteredOnce = 1;
    record->nExpiry = 60;
    EXPECT_TRUE(step(55001).send);  // the refresh
    record->byRequestOutstanding = 0;
    record->byTimedOut = 1;  // unanswered
    auto result = step(55250);
    EXPECT_EQ(result.state, eQspRegistering);
    record->nLastReportedState = result.state;

    m_pass.closing = true;
    m_driver.RestartRounds(m_records);
    result = step(56000);
    EXPECT_TRUE(result.send);
    EXPECT_EQ(result.state, eQspRegistering);
    record->byRequestOutstanding = 0;
    result = step(56250);
    EXPECT_FALSE(result.outstanding);
    EXPECT_EQ(result.state, eQspRegistering);
}

// Its first REGISTER still unanswered at close: the registrar may have taken it, so once that
// REGISTER has ended (given up) the account unregisters, once.
TEST_F(AccountRounds, AnAccountWhoseRegisterWasInFlightAtCloseUnregisters) {
    TQspRegistrationInfo* record = KeptRecord();
    auto step = [&](uint64_t now) { return Step(*record, now); };
    EXPECT_TRUE(step(1000).send);
    m_pass.closing = true;
    m_driver.RestartRounds(m_records);
    EXPECT_TRUE(step(1250).outstanding);  // still in flight
    record->byRequestOutstanding = 0;     // given up
    record->byTimedOut = 1;
    auto result = step(1500);
    EXPECT_TRUE(result.send);
    record->byRequestOutstanding = 0;
    result = step(1750);
    EXPECT_FALSE(result.send);
    EXPECT_FALSE(result.outstanding);
}

TEST_F(AccountRounds, ANewRecordForTheAccountStartsAfreshAndForgetsTheDialog) {
    Step(1000);
    m_driver.Account(0, m_record).strCallID = "reg-1@host";
    EXPECT_EQ(std::string(m_driver.CallID(0).GetUTF8()), "reg-1@host");
    TQspRegistrationInfo changed(0, CQspProxyInfo(), 9);
    CQspRegistrationDriver::TAccount& account = m_driver.Account(0, changed);
    EXPECT_TRUE(account.strCallID.IsEmpty());
    EXPECT_EQ(account.nLastAttempt, 0u);
    // Timings cleared keep the dialog.
    account.strCallID = "reg-2@host";
    account.nLastAttempt = 5;
    m_driver.ClearTimings();
    EXPECT_EQ(m_driver.Account(0, changed).nLastAttempt, 0u);
    EXPECT_EQ(std::string(m_driver.CallID(0).GetUTF8()), "reg-2@host");
}

TEST(RegistrationDriver, KeepAliveGoesOncePerPeriodForRegisteringAccountsOnly) {
    CQspRegistrationDriver driver;
    TQspRegistrationInfo record(0, CQspProxyInfo(), 1);
    CQspRegistrationDriver::TAccount& account = driver.Account(0, record);
    CQspRegistrationDriver::TAccountFacts facts;
    CQspRegistrationDriver::TPass pass;
    pass.keepAlivePeriodMs = 10000;
    pass.now = 10001;
    EXPECT_TRUE(driver.TakeKeepAlive(account, facts, pass));
    pass.now = 20001;
    EXPECT_FALSE(driver.TakeKeepAlive(account, facts, pass));
    pass.now = 20002;
    EXPECT_TRUE(driver.TakeKeepAlive(account, facts, pass));
    pass.now = 40000;
    facts.directDial = true;
    EXPECT_FALSE(driver.TakeKeepAlive(account, facts, pass));
    facts.directDial = false;
    pass.keepAlive = false;
    EXPECT_FALSE(driver.TakeKeepAlive(account, facts, pass));
}

TEST(RegistrationDriver, TheOverallStateIsTakenOnlyWhenItChanges) {
    CQspRegistrationDriver driver;
    EXPECT_TRUE(driver.TakeOverall(eQspRegistering));
    EXPECT_FALSE(driver.TakeOverall(eQspRegistering));
    EXPECT_TRUE(driver.TakeOverall(eQspRegistered));
    driver.ForgetOverall();
    EXPECT_TRUE(driver.TakeOverall(eQspRegistered));
}

}  // namespace
