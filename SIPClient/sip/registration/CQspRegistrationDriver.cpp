#include "SIPClient/sip/registration/CQspRegistrationDriver.h"

#include <algorithm>

EQspRegistrationStage CQspRegistrationDriver::Stage(const TQspRegistrationGates& gates) {
    if (!gates.listening) return EQspRegistrationStage::eWaitingForSocket;
    if (!gates.allowed) return EQspRegistrationStage::eWaitingForPermission;
    if (!gates.natModeKnown) return EQspRegistrationStage::eWaitingForNATMode;
    if (gates.portDiscoveryRunning) return EQspRegistrationStage::eWaitingForPortDiscovery;
    if (!gates.audioWizardShown) return EQspRegistrationStage::eWaitingForAudioWizard;
    if (!gates.hasAccounts) return EQspRegistrationStage::eWaitingForAccount;
    if (!gates.customLoginSettled) return EQspRegistrationStage::eWaitingForCustomLogin;
    if (gates.relayMode && !gates.relayReady) return EQspRegistrationStage::eWaitingForRelay;
    return EQspRegistrationStage::eRunning;
}

namespace {

uint64_t Floor(uint64_t minRefreshMs) { return std::max<uint64_t>(minRefreshMs, 1000); }

}  // namespace

uint64_t CQspRegistrationDriver::RefreshIntervalMs(uint32_t expirySeconds, uint64_t reregisterMs,
                                                   uint64_t minRefreshMs) {
    const uint64_t interval = expirySeconds != 0 ? static_cast<uint64_t>(expirySeconds) * 1000 : reregisterMs;
    uint64_t refresh = 0;
    if (interval > kRefreshMarginThresholdMs) {
        refresh = interval - kRefreshMarginMs;
    } else {
        const uint64_t lessMargin = interval > kShortGrantMarginMs ? interval - kShortGrantMarginMs : 0;
        refresh = std::min(interval * 9 / 10, lessMargin);
    }
    return std::max(refresh, Floor(minRefreshMs));
}

bool CQspRegistrationDriver::IsGrantBelowFloor(uint32_t expirySeconds, uint64_t minRefreshMs) {
    return expirySeconds != 0 && static_cast<uint64_t>(expirySeconds) * 1000 <= Floor(minRefreshMs);
}

int32_t CQspRegistrationDriver::FoldOverall(int32_t overall, int32_t state, bool resolvable) {
    switch (state) {
    case eQspRegistering:
        // An account whose proxy does not resolve does not hold the others' state back.
        if (resolvable &&
            (overall == eQspRegistrationUnknown || overall == eQspRegistered || overall == eQspNoUsableAccount))
            return eQspRegistering;
        return overall;
    case eQspRegistered:
        return overall == eQspRegistrationUnknown || overall == eQspNoUsableAccount ? eQspRegistered : overall;
    case eQspRegisterFailed:
        return eQspRegisterFailed;
    case eQspRegisterTimedOut:
        return overall != eQspRegisterFailed ? eQspRegisterTimedOut : overall;
    default:
        return overall;
    }
}

CQspRegistrationDriver::TAccount& CQspRegistrationDriver::Account(int32_t proxyId, const TQspRegistrationInfo& record) {
    TAccount& account = m_accounts[proxyId];
    if (account.pRecord != &record || account.nRecordCreated != record.nCreationTime) {
        // A new record (the account changed): it registers afresh with a new dialog.
        account = TAccount();
        account.pRecord = &record;
        account.nRecordCreated = record.nCreationTime;
    }
    return account;
}

bool CQspRegistrationDriver::TakeKeepAlive(TAccount& account, const TAccountFacts& facts, const TPass& pass) {
    if (!pass.keepAlive || facts.directDial || !facts.shouldRegister) return false;
    if (pass.now <= account.nLastKeepAlive + pass.keepAlivePeriodMs) return false;
    account.nLastKeepAlive = pass.now;
    return true;
}

CQspRegistrationDriver::TStep CQspRegistrationDriver::Step(TAccount& account, TQspRegistrationInfo& record,
                                                           const TAccountFacts& facts, bool resolvable,
                                                           const TPass& pass) {
    TStep step;
    const uint64_t now = pass.now;
    if (record.byRequestOutstanding || !resolvable) {
        // Waiting for an answer, or for a proxy that resolves.
        step.state = eQspRegistering;
        step.outstanding = resolvable;
    } else if (!facts.shouldRegister) {
        step.state = eQspRegistered;
    } else {
        // A binding is renewed on its refresh interval; a failed account keeps to its retry
        // interval instead (a short grant's refresh would otherwise outrun the back-off).
        if (account.nLastAttempt == 0 ||
            (record.byRegistered &&
             now > account.nLastAttempt + RefreshIntervalMs(record.nExpiry, pass.reregisterMs, pass.minRefreshMs))) {
            step.roundBegan = true;
            step.firstRound = account.nLastAttempt == 0;
            record.nInterval = kFirstRetryMs;
            account.bFresh = true;
            record.byRegistered = 0;
            record.byTimedOut = 0;
        }
        const bool unregisterDue = (record.byHasRegisteredOnce || account.bMayBeBound) && account.nLastAttempt == 0;
        if (record.byRegistered || (pass.closing && !unregisterDue)) {
            step.state = eQspRegistered;
        } else {
            step.state = account.bFresh || pass.closing ? eQspRegistering
                         : record.byTimedOut            ? eQspRegisterTimedOut
                                                        : eQspRegisterFailed;
            step.outstanding = true;
            // A registration that just fell due goes at once (a short binding must not wait
            // out the retry interval); after a failure the retry interval applies.
            if (account.bFresh || account.nLastAttempt == 0 || now > account.nLastAttempt + record.nInterval) {
                account.nLastAttempt = now;
                account.bFresh = false;
                record.byRequestOutstanding = 1;
                step.send = true;
            }
        }
    }
    // An account that was registered once shows as registered while it re-registers.
    if (record.byHasRegisteredOnce) {
        if (step.state == eQspRegistering) step.state = eQspRegistered;
        else if (step.state == eQspRegisterTimedOut) step.state = eQspRegistering;
    }
    // The close only undoes bindings: an account not shown registered when it came (never
    // registered, refused, or its binding lost) is not shown so while it unregisters or once it
    // has nothing left to undo.
    if (pass.closing && step.state == eQspRegistered && record.nLastReportedState != eQspRegistered)
        step.state = eQspRegistering;
    return step;
}

bool CQspRegistrationDriver::NextDue(const TAccount& account, const TQspRegistrationInfo& record,
                                     const TAccountFacts& facts, bool resolvable, const TPass& pass, uint64_t* due) {
    if (pass.closing || record.byRequestOutstanding || !resolvable) return false;
    if (!facts.shouldRegister) return true;  // never steps, sends no keep-alive
    if (account.nLastAttempt == 0 || account.bFresh || !record.byRegistered) return false;
    // Step and TakeKeepAlive act once `now` is past these.
    uint64_t next = account.nLastAttempt + RefreshIntervalMs(record.nExpiry, pass.reregisterMs, pass.minRefreshMs) + 1;
    if (pass.keepAlive && !facts.directDial) next = std::min(next, account.nLastKeepAlive + pass.keepAlivePeriodMs + 1);
    *due = std::min(*due, next);
    return true;
}

void CQspRegistrationDriver::RestartRounds(const CQspRegistrationRecords& records) {
    for (const auto& [id, record] : records.Records()) {
        TAccount& account = m_accounts[id];
        account.nLastAttempt = 0;
        account.bFresh = false;
        account.bMayBeBound = record->byRequestOutstanding != 0;
        record->nInterval = kFirstRetryMs;
        record->byRegistered = 0;
        record->byTimedOut = 0;
    }
}

void CQspRegistrationDriver::ClearTimings() {
    for (auto& [id, account] : m_accounts) {
        account.nLastKeepAlive = 0;
        account.nLastAttempt = 0;
        account.bFresh = false;
    }
}

CLbString CQspRegistrationDriver::CallID(int32_t proxyId) const {
    auto it = m_accounts.find(proxyId);
    return it == m_accounts.end() ? CLbString() : it->second.strCallID;
}

bool CQspRegistrationDriver::TakeOverall(int32_t overall) {
    if (overall == m_nLastOverall) return false;
    m_nLastOverall = overall;
    return true;
}
