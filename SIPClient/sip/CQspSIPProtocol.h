#pragma once
// The SIP protocol component: owns the SIP socket, the per-account registration records, the
// call lines and the calls (dialogs). Runs on its own queue thread; its peers are reached
// through their proxies, and requests it makes of itself go through its own proxy so they run
// after the current handler returns.
//
// The class is the front of the actor; its state lives in owned parts, each tested alone:
// - the line table (sip/lines): the line records by number and Call-ID, and their parking;
//   the line timers that move lines on at each tick, and the step an INVITE's outcome takes;
// - the registration driver (sip/registration): its stages and each account's rounds;
// - the inbound router (sip/routing): where a received message goes, and the context
//   (message, datagram text, source, account) it is handed on in;
// - the calls (sip/dialog) and their transactions (sip/transaction), which report every
//   outcome, provisional answers included, through the dialog host.
//
// The glue is split by concern:
// - CQspSIPProtocol.cpp: start and stop, settings, the 250 ms tick, the socket, the address
//   watcher, the line and call storage.
// - CQspSIPProtocolCalls.cpp: the dialog host; received messages to their calls.
// - CQspSIPProtocolSDP.cpp: our SDP offers and answers, and reading the peer's.
// - CQspSIPProtocolOutcomes.cpp: what a transaction's outcome does to lines and accounts
//   (for an INVITE, the call set-up step QspInviteStep decides, carried out; the effect for the
//   line of what the call's INVITE usage decided, shown).
// - CQspSIPProtocolNotifications.cpp: reports from the media modules, the UI and the relay.
// - CQspSIPProtocolLines.cpp: the line state machine (one entry handler per state) and what
//   the line timers ask of the module.
// - CQspSIPProtocolRequests.cpp: the line requests of the user interface.
// - CQspSIPProtocolRegistration.cpp: the registration glue and keep-alive.
//
// Network edge:
// - Listening: the socket is opened through the connection server; when it fails the next try
//   is a 750 ms timer (the thread keeps serving its queue), and after every eight failures in a
//   row the port moves up by one.
// - Receiving: each datagram is copied NUL-terminated, logged (secrets masked), parsed; a
//   request gets "received"/"rport" on its top Via; then DispatchReceived takes it.
// - Sending: SendMessage writes, logs (secrets masked) and transmits a message.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbParkingTick.h"
#include "SIPClient/nat/CQspDiscoverExternalPortUsingSTUN.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspHollo.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/sip/auth/QspDigest.h"
#include "SIPClient/sip/dialog/CQspSIPCall.h"
#include "SIPClient/sip/dialog/TCallInfo.h"
#include "SIPClient/sip/lines/CQspLineTable.h"
#include "SIPClient/sip/lines/CQspLineTimers.h"
#include "SIPClient/sip/message/CQspSIPMessage.h"
#include "SIPClient/sip/registration/CQspRegistrationDriver.h"
#include "SIPClient/sip/routing/QspInboundRoute.h"
#include "SIPClient/sip/sdp/QspSDP.h"
#include "SIPClient/sip/transaction/CQspAnsweredRequests.h"
#include "SIPClient/sip/transaction/CQspSIPRequest.h"
#include "SIPClient/sip/transport/CQspRegistrationRecords.h"
#include "SIPClient/sip/types/TLineState.h"

class CLbConnectionServer;
class CQspCheckIPThread;

class CQspSIPProtocol : public CLbLifeTime,
                        public ILbTimerSink,
                        public CLbIgnoringILbConnectionSink,
                        public CLbIgnoringIQspSIPProtocol,
                        public IQspSIPCallHost {
public:
    using TRegistrationInfo = TQspRegistrationInfo;

    // Failed listens in a row after which the port moves up by one.
    static constexpr int kListenFailuresBeforePortBump = 8;
    static constexpr uint32_t kListenRetryMs = 750;
    static constexpr uint32_t kTickMs = 250;
    static constexpr int32_t kFirstParkedLine = CQspLineTable::kFirstParkedLine;
    static constexpr int32_t kLineStateClosed = kQspLineStateClosed;
    static constexpr uint64_t kClosedLineKeepMs = 60000;
    // From the stop on, the longest the close waits for any of its requests (each hang-up, each
    // unregister): whatever the far ends and registrars do, the phone ends about this soon.
    static constexpr uint64_t kStopBoundMs = 2000;
    // From the stop on the tick runs this often, so a request is sent again close to when its
    // stop resend falls due (TQspSIPTimings::nStopResend) rather than up to a whole tick later.
    static constexpr uint32_t kStopTickMs = 25;
    // Redirects one call follows at most; a loop ends sooner (each target once).
    static constexpr size_t kMaxRedirects = 4;

    CQspSIPProtocol();
    ~CQspSIPProtocol() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    // Member initialisation after construction; cannot fail.
    void InitMembers();
    // Tests run the component without the application module.
    void SetConnectionServer(CLbConnectionServer* server) { m_pConnectionServer = server; }
    // Tests hand in their peers directly (between Init stages 1 and 2); each is referenced.
    void SetPeers(IQspAudioManager* audio, IQspCodecManager* codec, IQspSIPUI* ui, IQspRTPManager* rtp,
                  IQspBurrows* burrows, IQspHollo* hollo, IQspHTTPCalls* http);
    // Tests without a watcher thread (no netlink) switch it off before Init stage 2.
    void SetAddressWatcherEnabled(bool on) { m_bWatchAddresses = on; }

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t OnListening(uint32_t connectionId) override;
    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnClose(uint32_t connectionId) override;

    // Line requests (CQspSIPProtocolRequests.cpp).
    int32_t RequestCall(uint32_t line, const char* address, uint32_t accountId, const char* referredBy) override;
    int32_t RequestLineSelect(uint32_t line) override;
    int32_t RequestLineHangup(uint32_t line) override;
    int32_t RequestTransfer(uint32_t line, const char* target) override;
    int32_t RequestMonitoredTransfer(uint32_t line, uint32_t otherLine) override;
    int32_t RequestMute(bool mute) override;
    int32_t RequestTalkPushed(bool pushed) override;
    int32_t RequestDigitDialed(uint32_t line, bool second) override;
    int32_t RequestDTMF(uint32_t line, uint32_t digit, bool flag1, bool flag2) override;
    int32_t RequestSpeakerVolumeLevel(uint32_t level) override;
    int32_t RequestMicrophoneVolumeLevel(uint32_t level) override;
    int32_t RequestSilenceDetectionLevel(uint32_t level) override;
    int32_t NotifyAudioState(uint32_t state) override;
    int32_t NotifyApplicationClose() override;
    int32_t NotifySettingsChanged() override;
    int32_t RequestAllowSIPRegistration() override;
    int32_t RequestAllowCodec(uint32_t magicNumber, bool allow) override;
    int32_t NotifyNATMode(uint32_t mode) override;
    int32_t RequestEnableConferencing(bool on) override;
    int32_t RequestDurationUntilForwardToVoiceMail(uint32_t duration) override;
    int32_t RequestIgnore(uint32_t line) override;
    int32_t RequestSendToVoiceMail(uint32_t line) override;
    int32_t RequestSecureLine(uint32_t line, bool on) override;
    // The dial-prefix rules of the codecs narrow a call's codecs (lineFlags emptied = none).
    void ApplyCodecDialPrefixes(const CLbString& dialled, int32_t proxyId, const std::vector<uint8_t>& allowed,
                                std::vector<uint8_t>* lineFlags);

    // Switches (CQspSIPProtocol.cpp).
    int32_t RequestDND(bool on) override;
    int32_t RequestAutoAnswer(bool on) override;
    int32_t RequestAutoConference(bool on) override;

    // Notifications (CQspSIPProtocolNotifications.cpp).
    int32_t NotifyRTPReady(uint32_t line, uint16_t firstPort, uint16_t secondPort) override;
    int32_t NotifyDoneAudioTuningWizard() override;
    int32_t NotifyDoneCustomLoginDialog() override;
    int32_t NotifyReloadSettings() override;
    int32_t NotifyBurrows(uint32_t state) override;
    int32_t NotifyBurrowsReady(uint32_t externalAddress, bool force) override;
    int32_t NotifyBurrowsSIPPort(uint16_t port) override;
    int32_t NotifyPacketArrivedFromBurrows(uint32_t address, uint16_t port, uint8_t* data, uint32_t length) override;
    int32_t NotifyKeepAliveDurationOkay(uint32_t duration) override;
    int32_t NotifyVeilcodeInfo(const char* information) override;
    int32_t NotifyEngagedVeilcode(const char* text1, GUID id, uint32_t value, const char* text2,
                                  const char* text3) override;
    int32_t NotifyAudioAdBeginPlayed(uint32_t line) override;
    int32_t NotifyIPAddressChanged() override;

    // Line state machine (CQspSIPProtocolLines.cpp). A new state is reported to the media
    // modules and the UI, then its entry handler orders what it needs.
    void SetLineState(TQspLineInfo* line, int32_t state);
    void ReleaseLine(TQspLineInfo* line);
    void DeleteLine(TQspLineInfo* line);
    bool IsProxyForwarding(int32_t proxyId);
    bool ProxyHasVoiceMail(int32_t proxyId);
    bool IsSelectedLineInConference();
    bool HasSecuredLine();
    // The line timers (sip/lines) over this module's switches, and the dialog timers.
    void CheckLineTimers();
    void CheckCallTimers();
    TQspLineSwitches LineSwitches() const;
    TQspLineTimes LineTimes() const;
    // Runs the tick's work `ms` from now as well as on the 250 ms tick: work that falls due
    // between ticks (an answer at close, an auto-answer) is done when due instead of on the
    // next tick. Start-up keeps to the tick: the start-up summary is told before registration.
    void TickSoon(uint32_t ms);
    // What a dialog has due at `due` (its usage's 491 wait, a re-INVITE's bound; 0: nothing) runs
    // then, not on the tick after.
    void TickAtDue(uint64_t due);
    // Runs the tick's work once more right after the work in hand, on this thread (posted to
    // itself, so no other thread has to wake for it).
    void TickAfterThisWork();
    // With no line, no dialog with work, and every account settled, the 250 ms tick stops and one
    // timer waits for the next refresh or keep-alive; any work that comes to this module's thread
    // brings the tick back (the next tick then looks again).
    bool QuietUntil(uint64_t* due);
    void ParkTickIfQuiet();

    // Registration (CQspSIPProtocolRegistration.cpp): one pass of the driver per tick.
    TQspRegistrationGates RegistrationGates() const;
    // Folds the accounts' next due time into *due; false when one has work or waits for an answer.
    // The facts of one registration pass, as of now.
    CQspRegistrationDriver::TPass RegistrationPass() const;
    bool RegistrationNextDue(uint64_t* due);
    void RunRegistrationDriver();
    // At close: a line still hanging up whose call has not ended (its BYE or CANCEL unanswered).
    bool HangUpInProgress() const;

    // Line and call storage (CQspSIPProtocol.cpp).
    TQspLineInfo* GetLineInfo(int32_t line) const;
    TQspLineInfo* FindLineByCallID(const CLbString& callId) const;
    CQspSIPCall* FindCallByCallID(const CLbString& callId) const;
    // A new line record under the number, entered in both maps (an entry of the same Call-ID is
    // replaced); created-at is now. The Call-ID is made when empty.
    TQspLineInfo* AddLineRecord(int32_t line, int32_t proxyId, const CLbString& callId);
    // Moves a record to another number (to the end of the walking order).
    void RenumberLine(TQspLineInfo* line, int32_t number);
    // Takes a record out of both maps and destroys it.
    void RemoveLineRecord(TQspLineInfo* line);
    // Records in walking order (insertion order; a renumbered record goes to the end).
    const CQspLineTable::TRecords& Lines() const { return m_lineTable.Records(); }
    size_t LineCount() const { return m_lineTable.Count(); }
    // A new call for the account and Call-ID, entered in the call map.
    CQspSIPCall* AddCall(int32_t proxyId, const CLbString& callId);
    void RemoveCall(const CLbString& callId);
    const std::map<std::string, std::unique_ptr<CQspSIPCall>>& Calls() const { return m_calls; }
    // Dialogs begun by a peer whose first request's source is still kept.
    size_t PeerSourceCount() const { return m_peerSources.size(); }
    // The answers kept for retransmissions of requests outside any dialog that made none.
    const CQspAnsweredRequests& AnsweredRequests() const { return m_answeredRequests; }
    // "<GUID without braces>@<listen host>".
    CLbString NewLineCallID();

    // Request outcome handlers (CQspSIPProtocolOutcomes.cpp).
    void OnRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info) override;
    void OnRegisterRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info);
    void OnInviteRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info);
    // The parts of an INVITE's outcome (QspInviteStep decides which): a line for the peer's new
    // call; the call a transfer's new call takes over from, ended or given back; a redirect
    // followed (false when its target may not be called: none, a loop, or too many hops).
    void RingNewLine(CQspSIPCall& call, CQspSIPRequest& request);
    // Our hold or resume refused (or answered with the stream rejected): the line goes back to
    // `state` and says why (`why`: the status and reason phrase, or what the answer lacked).
    void RevertRefusedReinvite(TQspLineInfo* line, int32_t state, const CLbString& why);
    // The call failed: the line says why ("Call failed: " and `why`), then takes `state`.
    void FailLine(TQspLineInfo* line, const CLbString& why, int32_t state = eLineStateReorder);
    // The caller identity of the call's peer to the UI; while the line ends only when `always`.
    void NotifyCallerIdentity(const CQspSIPCall& call, const CQspSIPRequest& request, const TQspLineInfo* line,
                              bool always);
    void ForceLastWasVoice(const TQspLineInfo* line);
    void SettleLinkedCall(TQspLineInfo* line, bool answered);
    bool FollowRedirect(TQspLineInfo* line, const CQspSIPURL& target);
    // Calls `target` anew on the number of a line just released (a redirect): the line shows it
    // is being forwarded and stays selected if it was.
    void RedialOnLine(int32_t number, int32_t proxyId, const CLbString& target, bool selected);
    void OnByeRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info);
    // The peer's answer to the offer `request` carried (our INVITE, or our 2xx to an offerless
    // one, whose ACK brings `answer`), read against the codecs of that offer; nothing is applied.
    // False (read->status and reason say why) when it cannot carry the call: no SDP, no usable
    // audio stream or address, no codec of those offered.
    bool ReadAnswerToOffer(CQspSIPCall& call, const CQspSIPRequest& request, const CLbString& answer,
                           TQspLineInfo* line, TQspSDPRead* read);
    void OnReferRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info);
    void OnNotifyRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info);
    void OnMessageRequestUpdate(CQspSIPCall& call, CQspSIPRequest& request, const TCallInfo& info);
    TQspLineInfo* FindLineForRequest(const CQspSIPCall& call) const;
    int32_t ChooseLineForIncomingCall(bool useHidden) const;
    bool HasFreeLine() const;
    bool ShouldRejectIncomingCall(int32_t proxyId) const override;

    // SDP (CQspSIPProtocolSDP.cpp).
    // Our body for an INVITE or a 2xx to one; empty when the Call-ID has no line, or when
    // answering an offer with no codec in common.
    // The usage keeps the far end's offer a body answers, the session an offer is written in and
    // what that offer listed.
    CLbString WriteSDP(int32_t proxyId, const CLbString& callId, bool hold, uint64_t originId, TQspSDPVersion* version,
                       const CLbIpAddress& destination, CQspInviteUsage* usage = nullptr);
    // Reads the peer's SDP into the line and tells the RTP manager, the UI and the codec
    // manager. False (reason set) when it is refused: not readable, not IPv4, no common codec.
    // offer: the body is the peer's offer, which our answer echoes with its payload numbers.
    // The SDP is the body of the request's last message; where the peer's SIP shows it is
    // PeerSignalling's.
    bool ReadSDP(TQspLineInfo* line, const CQspSIPRequest& request, CLbString* reason = nullptr, bool offer = false);
    // The peer's SDP read against the codecs a line may use (all the allowed ones when the
    // line is null or has no flags of its own); nothing is changed.
    bool ParseSDP(const TQspLineInfo* line, const CLbString& sdp, TQspSDPRead* read) const;
    // What a read SDP tells the line, the RTP manager, the UI and the codec manager. Media
    // arrives with the payload numbers of our own SDP: the offer's when we answer one (the
    // answer echoes them), our configured ones when we made the offer. signalling: the peer's
    // public address as the SIP message that carried the SDP shows it.
    void ApplySDP(TQspLineInfo* line, const TQspSDPRead& read, bool offer, const CLbIpAddress& signalling);
    // The peer's public address as the last message of the request shows it: for the peer's
    // request where its first hop saw it; for a response, its Contact as a proxy rewrote it,
    // else the response's source when it came straight from the peer, else none (empty). What
    // the media prefers as the peer's own source.
    CLbIpAddress PeerSignalling(const CQspSIPRequest& request) const;
    // The codec table of a line as the SDP code sees it (the line's own flags narrow the
    // allowed ones; what an earlier offer and answer agreed on does not).
    std::vector<TQspSDPCodec> SDPCodecs(const TQspLineInfo* line) const;

    // Dialog host (CQspSIPProtocolCalls.cpp).
    const TQspSIPTimings& Timings() const override { return m_timings; }
    GUID NewGuid() override;
    uint32_t Random() override;
    void Send(const CQspSIPMessage& message, const CLbIpAddress& destination) override;
    CQspSIPURL LocalVia(int32_t account) const override;
    CQspDigestNonceCounter* NonceCounter(int32_t account) override;
    bool GetLogin(int32_t account, CLbString* user, CLbString* password) const override;
    void ResolveNextHop(CQspSIPCall& call) override;

    // Registration records and the account look-ups built on them.
    void LoadRegistrationRecords();
    CQspProxyInfo* FindProxyInfo(int32_t proxyId, bool exact) { return m_Registrations.FindProxyInfo(proxyId, exact); }
    int32_t FindProxyIDForRequest(const CLbIpAddress& source, const CQspSIPURL& to, const CQspSIPURL& requestURI,
                                  bool* byName) {
        return m_Registrations.FindProxyIDForRequest(source, to, requestURI, byName);
    }
    CQspContact GetLocalContact(int32_t proxyId);
    CQspSIPURL GetLocalSIPURL(int32_t proxyId, bool addRport, const CLbIpAddress& destination);
    // While the local address is unknown (a start with no server to learn it toward), it is
    // learned from the route toward the account's proxy, else toward `destination`: 0.0.0.0 in
    // a Contact or an SDP would leave the peer nowhere to send.
    void LearnLocalAddress(int32_t proxyId, const CLbIpAddress& destination = CLbIpAddress());
    CLbString GetDisplayNameForProxy(int32_t proxyId) { return FindProxyInfo(proxyId, false)->GetDisplayName(); }
    CLbString GetAuthorizationUsernameForProxy(int32_t proxyId) {
        return FindProxyInfo(proxyId, false)->GetAuthorizationUsername();
    }
    CLbString GetPasswordForProxy(int32_t proxyId) { return FindProxyInfo(proxyId, false)->GetPassword(); }
    // Where a response goes by its top Via; 0.0.0.0 when that does not resolve (the caller's
    // dialog then supplies the fallbacks).
    CLbIpAddress GetResponseDestination(const CQspSIPMessage& response);

    // Writes, logs and transmits a message (marked compact first when the settings ask for
    // compact header names); dropped without socket or destination.
    // limitLog: logged only within the limit of peer-caused lines (an answer to a flood).
    void SendMessage(CQspSIPMessage& message, const CLbIpAddress& destination, bool limitLog = false);
    // Sends one datagram and frees the buffer (library heap) in every case.
    virtual void Transmit(const CLbIpAddress& destination, uint8_t* buffer, uint32_t length);
    // Logs, parses, stamps the top Via of a request and dispatches. The data need not be
    // NUL-terminated; nothing past length is read.
    void ReceiveMessage(const CLbIpAddress& source, const uint8_t* data, uint32_t length);

    uint32_t GetSocketConnectionId() const { return m_nConnectionId; }
    bool IsListening() const { return m_bListening; }
    const CLbIpAddress& GetListenAddress() const { return m_ListenAddress; }
    const CLbIpAddress& GetLocalAddress() const { return m_LocalAddress; }
    int32_t GetFirewallType() const { return m_nFirewallType; }
    int32_t GetTotalLines() const { return m_nTotalLines; }
    int32_t GetTotalLinesIncludingHidden() const { return m_nTotalLinesIncludingHidden; }
    int32_t GetSelectedLine() const { return m_nSelectedLine; }
    uint64_t GetVoiceMailDelayMs() const { return m_nVoiceMailDelayMs; }
    const std::vector<uint8_t>& GetAllowedCodecs() const { return m_allowedCodecs; }
    bool IsDND() const { return m_bDND; }
    bool IsAutoAnswer() const { return m_bAutoAnswerEnabled; }
    bool IsAutoConference() const { return m_bAutoConferenceEnabled; }
    bool IsClosing() const { return m_bClosing; }
    // Address changes the watcher reported (each reaches NotifyIPAddressChanged once).
    uint32_t GetAddressChangeCount() const { return m_nAddressChanges; }
    // Times the SIP socket was asked to open.
    uint32_t GetSocketOpenCount() const { return m_nSocketOpens; }
    // The module's own interface through its proxy: requests to itself run after the caller.
    IQspSIPProtocol* Self();

protected:
    // Entry handlers of the line states, one per state in kLineStateEntries (by state number).
    using TLineStateEntry = void (CQspSIPProtocol::*)(TQspLineInfo* line);
    static const std::array<TLineStateEntry, 24> kLineStateEntries;
    void EnterLineStateWithoutMedia(TQspLineInfo* line);        // idle, dial tone, busy, reorder
    void EnterLineStateWaitingForRTP(TQspLineInfo* line);       // RTP starts, no codec yet
    void EnterLineStateConnecting(TQspLineInfo* line);          // our INVITE goes out
    void EnterLineStateMediaFlowing(TQspLineInfo* line);        // early media or connected: the codec starts
    void EnterLineStateAnswering(TQspLineInfo* line);           // 200 to the peer's INVITE
    void EnterLineStateReestablishing(TQspLineInfo* line);      // resume re-INVITE
    void EnterLineStatePlacingOnHold(TQspLineInfo* line);       // hold re-INVITE
    void EnterLineStateSendingToVoiceMail(TQspLineInfo* line);  // 302 to the voice mail or forward target
    void EnterLineStateEnded(TQspLineInfo* line);               // ignored, hanging up: media stops
    void EnterOtherLineState(TQspLineInfo* line);               // the codec stops
    void StopLineCodec(const TQspLineInfo* line);
    void StopLineRTP(const TQspLineInfo* line);

    // Takes a parsed message that passed the transport: responses as they are, requests with
    // the account that claims them (proxyId, -1 when none). Hands it where QspRouteInbound
    // says: its call, a new call, the REFER check or a stateless refusal.
    virtual void DispatchReceived(TQspInbound inbound);
    // The clock of the lines and calls; tests may move it.
    virtual uint64_t Now() const;

    // Settings: the line totals (once, at Init), then the rest (at Init and every reload).
    void ReadLineTotals();
    void LoadSettings();
    void OpenSocket();
    void CloseSocket();
    void StartAddressWatcher();
    void StopAddressWatcher();
    void Diagnostic(const CLbString& text);
    // The SIP log's copy of a message (secrets masked). refusal: why the parser refused the
    // datagram; it is then logged only within the limit of peer-caused lines, and cut.
    void LogMessage(bool sent, const CLbIpAddress& peer, const char* text, uint32_t length,
                    const char* refusal = nullptr);
    // A datagram the parser refused: logged, a request answered with the cause, a registrar's
    // answer ending its REGISTER as failed (kRefusedAnswerStatus, the cause in the reason).
    void RefuseDatagram(const CLbIpAddress& source, const std::string& text, const char* reason);
    static constexpr uint32_t kRefusedAnswerStatus = 500;
    static constexpr size_t kMaxRefusedStartLineBytes = 200;
    void FreeAll();

    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)

    // Peers.
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspCodecManager* m_pCodecManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    IQspRTPManager* m_pRTPManager = nullptr;
    IQspBurrows* m_pBurrows = nullptr;
    IQspHollo* m_pHollo = nullptr;
    IQspHTTPCalls* m_pHTTPCalls = nullptr;

    // Socket and addresses.
    CLbConnectionServer* m_pConnectionServer = nullptr;
    CLbIpAddress m_ListenAddress;    // what the SIP socket binds: the named address (else any), the SIP port
    CLbIpAddress m_LocalAddress;     // the listen address peers are told
    CLbIpAddress m_ExternalAddress;  // the NAT firewall address ("hosts:NATFirewallAddress")
    CLbIpAddress m_BurrowsAddress;   // the relay's address for SIP; none until the relay reports one
    int32_t m_nFirewallType = 14;    // not discovered
    uint16_t m_nMappedPort = 0;      // the SIP socket's port as the NAT maps it, 0 unknown
    uint32_t m_nConnectionId = 0;    // 0 while no socket is open or opening
    bool m_bListening = false;
    // The SIP socket has listened once: a later listen is a socket made again.
    bool m_bListenedBefore = false;
    int m_nFailedListens = 0;
    uint32_t m_nRetryTimer = 0;
    std::vector<uint32_t> m_tickSoonTimers;  // one-shots of TickSoon still pending
    CLbParkingTick m_tick{kTickMs};          // stopped while quiet
    uint32_t m_nSocketOpens = 0;

    // Lifecycle.
    bool m_bClosing = false;             // set by Done: ticks, packets and notifications stop
    bool m_bApplicationClosing = false;  // NotifyApplicationClose: unregister, then shut down
    bool m_bWatchAddresses = true;
    CQspCheckIPThread* m_pCheckIPThread = nullptr;
    uint32_t m_nAddressChanges = 0;

    // NAT.
    bool m_bKestrelNAT = false;
    bool m_bNATModeKnown = false;
    bool m_bNATRequestPending = false;
    // The SIP socket's external port behind a single-mapped-port NAT (firewall types 10 to 13):
    // registration waits while it is asked for.
    CQspDiscoverExternalPortUsingSTUN m_SIPPortDiscovery;
    void StartSIPPortDiscovery();
    bool TakeSIPPortAnswer(const CLbIpAddress& from, const uint8_t* data, uint32_t length);

    // Lines and calls.
    CQspLineTable m_lineTable;
    // What the line timers ask of this module (CQspSIPProtocolLines.cpp).
    class CLineTimersHost final : public IQspLineTimersHost {
    public:
        explicit CLineTimersHost(CQspSIPProtocol& sip) : m_sip(sip) {}
        uint64_t LineTimersNow() const override;
        TQspLineSwitches LineSwitches() const override;
        bool IsProxyForwarding(int32_t proxyId) override;
        bool ProxyHasVoiceMail(int32_t proxyId) override;
        void SetLineState(TQspLineInfo* line, int32_t state) override;
        void DeleteLine(TQspLineInfo* line) override;
        bool RefuseUnmatchedReplaces(TQspLineInfo* line) override;
        TQspLineInfo* FindReplacedLine(const TQspLineInfo* line) override;
        void RequestConferencing(bool on) override;
        void RequestLineSelect(int32_t line) override;
        void TellForwarding(int32_t line, EQspForwardReason reason) override;

    private:
        CQspSIPProtocol& m_sip;
    };
    CLineTimersHost m_lineTimersHost{*this};
    CQspLineTimers m_lineTimers{m_lineTable, m_lineTimersHost};
    std::map<std::string, std::unique_ptr<CQspSIPCall>> m_calls;
    int32_t m_nSelectedLine = -1;
    int32_t m_nTotalLines = 6;
    int32_t m_nTotalLinesIncludingHidden = 6;

    // Registrations.
    CQspRegistrationRecords m_Registrations;
    std::map<int32_t, CQspDigestNonceCounter> m_nonceCounters;  // by proxy id

    // Codecs, per codec index.
    std::vector<uint8_t> m_allowedCodecs;
    std::vector<int32_t> m_codecOrder;
    // Each codec's SDP facts as the settings gave them at the last load (enabled is not set
    // here): every offer and answer reads them, and reading the store each time cost an
    // incoming call hundreds of store lookups before its 200.
    std::vector<TQspSDPCodec> m_sdpCodecs;
    int32_t m_nG711uInternalNumber = 0;

    // Features.
    bool m_bConferencing = false;
    bool m_bAutoConferenceEnabled = false;
    bool m_bAutoConferenceSecureLines = false;
    bool m_bDND = false;
    bool m_bAutoAnswerEnabled = false;
    bool m_bRegistrationAllowed = true;
    bool m_bShownAudioTuningWizardOnce = false;
    bool m_bWizardRequested = false;
    bool m_bCustomLoginInUse = false;
    bool m_bCustomLoginSettled = true;
    bool m_bCustomLoginDecided = false;
    bool m_bDialogPending = false;

    // Timing values (ms) and protocol switches from the settings.
    TQspSIPTimings m_timings;
    uint64_t m_nReregisterProxyMs = 1800000;
    uint64_t m_nMinRefreshMs = CQspRegistrationDriver::kMinRefreshMs;
    uint64_t m_nVoiceMailDelayMs = 30000;
    uint64_t m_nStopRingingMs = 180000;
    uint64_t m_nAutoAnswerDelayMs = 6000;
    bool m_bUseCompactSIPMessages = false;
    bool m_bUseBasicSDPMessages = false;
    bool m_bDTMFForceSendInBand = false;
    bool m_bUseRPort = true;
    bool m_bRemotePreferredCodec = true;
    bool m_bObeyReverseUDP = true;
    bool m_bSendKeepAlive = true;
    uint64_t m_nKeepAlivePeriodMs = 10000;
    int32_t m_nDTMFPayload = 101;

    // Requests outside any dialog that made none are answered from these records, not by a
    // dialog of their own (CQspSIPProtocolCalls.cpp).
    CQspAnsweredRequests m_answeredRequests;
    // While set, the text and destination of what SendMessage sends are kept here too.
    struct TSentCapture {
        std::string text;
        CLbIpAddress destination;
    };
    TSentCapture* m_pSentCapture = nullptr;
    // Answers a new request outside any dialog that is no INVITE through a dialog that lives
    // only while it answers; the answer is kept under the key for retransmissions.
    void AnswerOutsideDialog(const TQspInbound& inbound, const std::string& key);
    void ResendAnswer(const CQspAnsweredRequests::TRecord& record);
    // A new INVITE's dialog that only refused it (no line was made): its answer becomes a record
    // and the dialog goes at once.
    void KeepRefusalOnly(CQspSIPCall& call, const CQspSIPMessage& invite, const std::string& key,
                         const TSentCapture& sent);

    // Where the first request of a dialog begun by the peer came from, by Call-ID.
    std::map<std::string, CLbIpAddress> m_peerSources;
    // Where the peer of each dialog last sent from, by Call-ID, for ObeyReverseUDP: the first
    // request of a dialog it began, then only messages its dialog took as the peer's (one that
    // merely carries the Call-ID must not move where our requests go).
    std::map<std::string, CLbIpAddress> m_lastPeerSources;
    // Where a request of a direct-dial account's dialog goes. A peer behind NAT sends from
    // another port than its URIs name: with "settings:ObeyReverseUDPForDirectDialSIP" on, a
    // request to the IP address the peer last sent from goes to that source port; off, a request
    // to the peer goes to its remote target (RFC 3261 12.2.1.1: the first Route, else the
    // request URI) when that is a literal address. Other accounts keep `destination`.
    CLbIpAddress DirectDialDestination(const CQspSIPMessage& request, const CLbIpAddress& destination);
    // The last REFER answered in each known dialog (Call-ID -> CSeq, status): its
    // retransmissions get the same answer and are not carried out twice.
    std::map<std::string, std::pair<uint32_t, uint32_t>> m_answeredRefers;
    // The redirect chain a redial is part of, by the line it is placed on (taken by RequestCall).
    std::map<int32_t, std::vector<std::string>> m_pendingRedirects;

    // A response built from the request alone (no transaction): unknown dialogs, REFER.
    // A reason (optional) replaces the standard phrase: a refusal names its cause.
    // limitLog: the answer goes to the SIP log only within the limit of peer-caused lines.
    void SendStatelessResponse(const CQspSIPMessage& request, uint32_t status, const CLbIpAddress& source,
                               const char* reason = nullptr, bool limitLog = false);
    // 202 when the REFER may be carried out, else the refusal status (its Refer-To scheme is
    // read from the received text).
    uint32_t CheckReceivedRefer(const TQspInbound& refer, CQspSIPCall* call) const;
    void HandleReceivedRefer(const TQspInbound& refer, CQspSIPCall* call);
    // The referred call: on a new line, linked to the referring call, which hears its progress.
    void CarryOutReferredCall(CQspSIPCall& referring, const CQspSIPURL& target, const CQspSIPURL& referredBy);
    // The Replaces a Refer-To URI carries (its URI header, unescaped once), as the INVITE to
    // the target will write it. False when that breaks the Replaces grammar.
    static bool ReadTransferReplaces(const CQspSIPURL& referTo, CQspReplaces* replaces);
    // The account whose user name the URI's user part is (whole, case-sensitive).
    bool NamesOurAccount(const CQspSIPURL& uri, int32_t* proxyId);
    // A transfer of the line's call failed (refused, or reported failed): the person gets the
    // call back, selected, as it was before the transfer.
    void GiveTransferredCallBack(TQspLineInfo* line);
    // Ends, with a word to the window, every transfer of ours whose transferee took the REFER
    // but sent no final report before the line's deadline; the calls are left as they are.
    void EndUnansweredTransfers(uint64_t now);
    // NOTIFY orders with the progress of a call to the calls that referred it.
    void ReportProgressToReferrers(TQspLineInfo* line, uint32_t status, const CLbString& reason);

    // Line look-ups and orders for the state machine and the user requests.
public:
    // Whether the pointer is (still) one of the line records.
    bool IsLineRecord(const TQspLineInfo* line) const;
    // The records in walking order, for passes whose handlers may renumber or remove lines.
    std::vector<TQspLineInfo*> LineSnapshot() const;
    // Line records not yet released.
    uint32_t OpenLineCount() const;
    // Hands an order to the line's call (owner = the line number); false without a call.
    bool OrderOnLine(TQspLineInfo* line, TCallInfo info);
    // The live line whose dialog an incoming call's Replaces value names (RFC 3891), or null;
    // *refusal (optional) is then the status to answer: 481, or 486 for "early-only" on a
    // confirmed dialog.
    TQspLineInfo* FindReplacedLine(const TQspLineInfo* incoming, uint32_t* refusal);
    // The same for the Replaces value of the incoming call with that Call-ID.
    TQspLineInfo* FindReplacedLine(const CLbString& incomingCallID, const CQspReplaces& value, uint32_t* refusal);
    // An incoming call whose Replaces value names no dialog of ours is refused and its line
    // released; nothing else is touched. True when it was refused.
    bool RefuseUnmatchedReplaces(TQspLineInfo* line);
    // Answers the call's received INVITE, while it has no final response, with the status.
    void AnswerPendingInvite(CQspSIPCall& call, uint32_t status);
    // The Replaces value of an attended transfer: Call-ID with to-tag and from-tag, unescaped
    // (the Refer-To URI escapes it once when written).
    CLbString MakeReplacesValue(const CQspSIPCall& call) const;

    // The placeholder domain of a registration Call-ID when the account names none.
    static constexpr const char* kPlaceholderCallIDDomain = "vantro.invalid";
    // The Call-ID of an account's REGISTER dialog; empty before its first REGISTER.
    CLbString GetRegistrationCallID(int32_t proxyId) const;
    // Sends CR LF to every address of the account's (outbound) proxy.
    void SendKeepAlive(TQspRegistrationInfo& record);
    bool IsApplicationClosing() const { return m_bApplicationClosing; }

protected:
    // Registration glue (CQspSIPProtocolRegistration.cpp): what a waiting stage asks of the
    // UI and the relay, the REGISTER of a round, and the reports.
    void WaitForRegistration(EQspRegistrationStage stage);
    void ReportRegistration(int32_t overall, bool allDone);
    void DescribeRegistrationTargets(int32_t proxyId, CQspProxyInfo& account);
    CLbString NewRegistrationCallID(int32_t proxyId, const CQspProxyInfo& account);
    void SendRegister(int32_t proxyId, const CQspProxyInfo& account, const CLbString& callId, uint64_t now);

    CQspRegistrationDriver m_registrationDriver;

    // Dialog host hooks (CQspSIPProtocolCallHost.cpp).
public:
    uint64_t GetTimeMs() const override { return Now(); }
    // Our offer for an INVITE, or for a 2xx the answer to the received INVITE's offer (our offer
    // when it had none), holding as the call's INVITE usage says. Empty without a live line for
    // the call, or when the offer cannot be answered.
    CLbString MakeSDP(CQspSIPCall& call, const CQspSIPRequest& request, bool hold) override;
    // The far end's answer to our offer as ReadAnswerToOffer reads it; usable without a live line.
    TQspSDPVerdict JudgeAnswer(CQspSIPCall& call, const CQspSIPRequest& offer, const CLbString& answer) override;
    // The usage's effect carried out (CQspSIPProtocolOutcomes.cpp): the SDP applied, then the
    // line's state and text.
    void OnUsageEffect(CQspSIPCall& call, const TQspUsageStep& step, const CQspSIPRequest* request,
                       const CLbString& body) override;
    void LogDialog(const CQspSIPCall& call, const CLbString& text) override;
    bool AnswersOffers() const override { return true; }
    CQspSIPURL LocalContact(int32_t account) const override;
    // The Expires of the REGISTER order being sent: the reregister interval, 0 when closing.
    uint32_t RegistrationExpires(int32_t account) const override;
    bool UseCompactForm() const override { return m_bUseCompactSIPMessages; }
    CLbIpAddress ResponseDestination(const CQspSIPMessage& response, const CLbIpAddress& source) override;
    void ResolveTarget(CQspSIPCall& call, const CQspSIPURL& target) override;
    bool HasLineForCall(const CQspSIPCall& call) const override;
    // The call's line took a 2xx to our REFER of that CSeq (any REFER of ours when 0).
    bool HasReferSubscription(const CQspSIPCall& call, uint32_t cseq) const override;
    uint32_t ReplacesRefusal(const CQspSIPCall& call, const CQspReplaces& replaces) override;
    int32_t FindAccountForRequest(const CQspSIPMessage& request, const CLbIpAddress& source) override;
    // Where the dialog's peer last sent from, for ObeyReverseUDP (m_lastPeerSources).
    void OnPeerMessage(CQspSIPCall& call, const CLbIpAddress& source) override;

protected:
    // Per call: the o= session id and version of our SDP (the version moves only when the body does).
    struct TSDPOrigin {
        uint64_t originId = 0;
        TQspSDPVersion version;
    };
    std::map<std::string, TSDPOrigin> m_sdpOrigins;  // by Call-ID
};
