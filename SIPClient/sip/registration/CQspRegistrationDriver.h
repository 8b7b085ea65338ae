#pragma once
// The registration driver's state and decisions, apart from the sending and the reporting.
//
// One pass per tick. First the stage: registration waits, in this order, for the socket, the
// permission to register, the NAT situation, the external SIP port discovery, the audio
// tuning wizard, an account, the custom login and, in the relay modes, the relay. Once it
// runs, each account steps: it registers when its round is due (the first time, and again
// before its granted expiry runs out), retries a failure after its record's interval, and at
// application close unregisters once if it was ever registered (or a REGISTER of it was in
// flight). Its shown state and one overall state follow from the steps; the close never turns
// an account's shown state to registered.
//
// The driver keeps, per account, the timing of its rounds and the Call-ID of its REGISTER
// dialog; a new record for the account (its settings changed) starts afresh. It never sends,
// reads settings or looks at the clock: the glue passes the time and the facts in.
#include <cstdint>
#include <map>

#include "Lb/LbUtils/CLbString.h"
#include "SIPClient/sip/transport/CQspRegistrationRecords.h"
#include "SIPClient/sip/types/TRegistrationState.h"

// What holds registration back, in the order it is checked.
enum class EQspRegistrationStage : int32_t {
    eWaitingForSocket,
    eWaitingForPermission,
    eWaitingForNATMode,
    eWaitingForPortDiscovery,
    eWaitingForAudioWizard,
    eWaitingForAccount,
    eWaitingForCustomLogin,
    eWaitingForRelay,
    eRunning,
};

struct TQspRegistrationGates {
    bool listening = false;
    bool allowed = false;
    bool natModeKnown = false;
    bool portDiscoveryRunning = false;
    bool audioWizardShown = false;
    bool hasAccounts = false;
    bool customLoginSettled = false;
    bool relayMode = false;  // the relay carries SIP: it must have told its address
    bool relayReady = false;
};

class CQspRegistrationDriver {
public:
    // A granted expiry above this is refreshed that much early.
    static constexpr uint64_t kRefreshMarginThresholdMs = 61000;
    static constexpr uint64_t kRefreshMarginMs = 10000;
    // At or below it, at nine tenths of the grant or this much before it ends, whichever is
    // sooner: a short binding is renewed while it still holds, with room for a lost REGISTER.
    static constexpr uint64_t kShortGrantMarginMs = 5000;
    static constexpr uint64_t kFirstRetryMs = 10000;
    // A binding is refreshed no more often than this ("settings:MinReregisterProxyInSeconds",
    // never under a second): only an absurd grant (Expires: 1) reaches it, which would
    // otherwise have a REGISTER go out every tick, for ever.
    static constexpr uint64_t kMinRefreshMs = 2000;
    // The longest binding a REGISTER asks for when the registrar's Min-Expires asks for more
    // than the settings do (a longer one is refused as no registrar's sane demand).
    static constexpr uint32_t kMaxAskedExpiresSeconds = 86400;

    // Per account.
    struct TAccount {
        const TQspRegistrationInfo* pRecord = nullptr;  // the record this state belongs to
        uint64_t nRecordCreated = 0;
        CLbString strCallID;  // of the REGISTER dialog; empty before the first REGISTER
        uint64_t nLastKeepAlive = 0;
        uint64_t nLastAttempt = 0;  // 0 = never in this round of the record (or since close)
        bool bFresh = false;        // a round began and its REGISTER has not gone yet
        // A REGISTER was in flight at close: the registrar may have taken it, so it is undone.
        bool bMayBeBound = false;
    };

    // What the pass around an account is.
    struct TPass {
        uint64_t now = 0;
        bool closing = false;             // the application closes: unregister
        uint64_t reregisterMs = 1800000;  // asked-for binding time, when the registrar grants none
        uint64_t minRefreshMs = kMinRefreshMs;
        bool keepAlive = true;
        uint64_t keepAlivePeriodMs = 10000;
    };
    // What the account is, as its settings say.
    struct TAccountFacts {
        bool directDial = false;
        bool shouldRegister = true;
    };
    // What one step decided.
    struct TStep {
        int32_t state = eQspRegistering;  // to show for the account
        bool roundBegan = false;          // a new round began this step
        bool firstRound = false;          // ... and it is the record's first (or the first since close)
        bool send = false;                // a REGISTER goes now (the record is marked outstanding)
        bool outstanding = false;         // the account is not settled (for the close)
    };

    static EQspRegistrationStage Stage(const TQspRegistrationGates& gates);
    // How long after an attempt the binding is refreshed: before the granted expiry (seconds, 0
    // when none was granted: the asked-for time) ends, by the margins above, but never under the
    // floor.
    static uint64_t RefreshIntervalMs(uint32_t expirySeconds, uint64_t reregisterMs,
                                      uint64_t minRefreshMs = kMinRefreshMs);
    // Whether a grant is so short that the floor keeps its refresh from coming before it ends.
    static bool IsGrantBelowFloor(uint32_t expirySeconds, uint64_t minRefreshMs = kMinRefreshMs);
    // The overall state with one more account's shown state folded in (start from
    // eQspNoUsableAccount).
    static int32_t FoldOverall(int32_t overall, int32_t state, bool resolvable);

    // The state of the account's record; afresh when the record is not the one it was for.
    TAccount& Account(int32_t proxyId, const TQspRegistrationInfo& record);
    // Whether the keep-alive to the account's proxy is due now (it is then counted as sent).
    bool TakeKeepAlive(TAccount& account, const TAccountFacts& facts, const TPass& pass);
    // One step of the account: moves its round on and updates the record's flags; resolvable
    // says whether its proxy (if any) resolves.
    TStep Step(TAccount& account, TQspRegistrationInfo& record, const TAccountFacts& facts, bool resolvable,
               const TPass& pass);

    // For an account with nothing to do until a time: that time (the first pass at which its
    // refresh or keep-alive falls due) folded into *due; false when the account has work now or
    // an answer to wait for (a REGISTER outstanding, not registered, an unresolved proxy, the close).
    static bool NextDue(const TAccount& account, const TQspRegistrationInfo& record, const TAccountFacts& facts,
                        bool resolvable, const TPass& pass, uint64_t* due);

    // At application close every account starts a last round (its unregistration), also one
    // whose first REGISTER is still outstanding.
    void RestartRounds(const CQspRegistrationRecords& records);
    // Forgets the timing of every account; Call-IDs stay.
    void ClearTimings();
    // The Call-ID of an account's REGISTER dialog; empty before its first REGISTER.
    CLbString CallID(int32_t proxyId) const;
    // The overall state, when it differs from the last one taken (which it then becomes).
    bool TakeOverall(int32_t overall);
    // The next overall state is reported whatever it is.
    void ForgetOverall() { m_nLastOverall = eQspRegistrationUnknown; }

private:
    std::map<int32_t, TAccount> m_accounts;  // by proxy id
    int32_t m_nLastOverall = eQspRegistrationUnknown;
};
