// Attended transfers on loopback, both ways: the phone hands a call over to a transferee
// (linphone's command-line client, or baresip), which must read the Refer-To's Replaces
// (escaped in a URI header) whole and send it to the target (linphone), whose call with the
// phone it replaces; the two then talk. And linphone hands a call over to the phone, whose
// call the transferee's INVITE with Replaces must take over. The phone is the SIP module on its
// real socket; the media modules are stand-ins.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SIPClient/sip/lines/LinesFixture.h"
#include "support/AudioCompare.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/LinphonePeer.h"
#include "support/SpeechCheck.h"

namespace {

using namespace std::chrono_literals;

class LinphoneTransfers : public vtest::LinesFixture {
protected:
    // Both peers run before the phone's settings are written: each of its two accounts has
    // one of them as its proxy, so line 1 (account 0) reaches the transfer target and line 2
    // (account 1) the transferee.
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) is not installed";
        ASSERT_TRUE(m_target.Start({"erin", true, {}})) << m_target.Error();
        ASSERT_TRUE(m_transferee.Start({"frank", true, {}})) << m_transferee.Error();
        LinesFixture::SetUp();
    }
    std::string ExtraIni() const override {
        return "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.1\nListenSIPPort=" +
               std::to_string(m_port) +
               "\n[general]\nUsername=alice\nDisplayName=Alice\nDomain=127.0.0.1\nShouldRegister=0\nProxyServer=" +
               "127.0.0.1:" + std::to_string(m_target.SipPort()) +
               "\nUsername1=alice\nDisplayName1=Alice\nDomain1=127.0.0.1\nShouldRegister1=0\nProxyServer1=" +
               "127.0.0.1:" + std::to_string(TransfereePort()) + "\n[settings]\nIncomingCallsStartOnLine1=1\n" +
               Settings();
    }
    // The SIP port of the peer that line 2 calls.
    virtual int TransfereePort() const { return m_transferee.SipPort(); }
    std::string Settings() const override { return "AutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n"; }

    void StartOpen() {
        StartModule(true);
        m_sip->NotifyNATMode(0);
        m_sip->NotifyDoneAudioTuningWizard();
    }
    bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 30s) {
        return PumpAnsweringRtp(cond, deadline);
    }
    bool LineIn(int32_t number, int32_t state) {
        TQspLineInfo* line = m_sip->GetLineInfo(number);
        return line != nullptr && !line->m_bClosed && line->m_nState == state;
    }
    // Calls the peer on the line, selected, and pumps until it is answered.
    bool Call(uint32_t number, const vtest::LinphonePeer& peer) { return Call(number, peer.Uri()); }
    bool Call(uint32_t number, const std::string& uri) {
        m_sip->RequestLineSelect(number);
        m_sip->RequestCall(number, uri.c_str(), number - 1, "");
        m_sip->NotifyRTPReady(number, 41100, 41100);
        m_sip->NotifyAudioAdBeginPlayed(number);
        return Pump([&] { return LineIn(static_cast<int32_t>(number), eLineStateConnected); });
    }
    std::string Trace(const vtest::LinphonePeer& a, const vtest::LinphonePeer& b) const {
        std::string states;
        for (const auto& c : ui.log.calls) states += c.Text() + "\n";
        return "phone:\n" + states + "first peer:\n" + a.Output() + "second peer:\n" + b.Output();
    }

    vtest::LinphonePeer m_target, m_transferee;
};

// The transferees of the phone's attended transfer. The target is linphone in every case: it
// must take the transferee's INVITE with Replaces in place of its call with the phone.
//
// baresip 1.0 cannot finish the transfer with any Replaces: it takes the Refer-To's text as a
// format string (its log line "transferring call ... to '...'" already shows each "%" escape
// read as a conversion: "%3d" printed as a number, "%40" and what follows it gone), and it
// leaves the URI's headers in the Request-URI of its INVITE, which carries no Replaces header.
// A Replaces value needs escapes (";" and "=" may not stand in a URI header), so its row checks
// what holds up to the first escape: the REFER is taken, and the Call-ID's word before it
// ("-" and "." unescaped) reaches baresip as sent. Its log and the INVITE the target received
// are printed for the record.
enum class Kind { Linphone, Baresip };
struct TransfereeCase {
    const char* name;
    Kind kind;
    bool completes;  // the transfer completes and the two talk
};
void PrintTo(const TransfereeCase& c, std::ostream* os) { *os << c.name; }
const TransfereeCase kTransferees[] = {
    {"Linphone", Kind::Linphone, true},
    {"Baresip", Kind::Baresip, false},
};

class PhoneTransfers : public LinphoneTransfers, public ::testing::WithParamInterface<TransfereeCase> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) is not installed";
        if (Baresip() && (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty()))
            GTEST_SKIP() << "kamailio or baresip is not installed";
        m_speechWav = vtest::SpeechFixtureWav();
        if (m_speechWav.empty()) GTEST_SKIP() << "espeak-ng or sox is missing";
        ASSERT_TRUE(m_target.Start({"erin", true, {}})) << m_target.Error();
        // The target speaks PCMU only, so every call of it (and what it records) runs at 8 kHz.
        ASSERT_NO_FATAL_FAILURE(OnlyPCMU(m_target));
        if (!Baresip()) {
            ASSERT_TRUE(m_transferee.Start({"frank", true, {}})) << m_transferee.Error();
        } else {
            // baresip needs a registrar to start; the phone calls it straight at its port.
            vtest::KamailioPeer::Options registrar;
            registrar.accounts.push_back({"frank", "frank-pw-1234"});
            ASSERT_TRUE(m_kamailio.Start(registrar)) << m_kamailio.Error();
            vtest::BaresipPeer::Options o;
            o.user = "frank";
            o.password = m_kamailio.Password("frank");
            o.registrar = m_kamailio.HostPort();
            o.autoAnswer = true;
            ASSERT_TRUE(m_baresip.Start(o)) << m_baresip.Error();
        }
        LinesFixture::SetUp();
    }
    bool Baresip() const { return GetParam().kind == Kind::Baresip; }
    int TransfereePort() const override { return Baresip() ? m_baresip.SipPort() : m_transferee.SipPort(); }
    std::string TransfereeUri() const {
        return Baresip() ? "sip:frank@127.0.0.1:" + std::to_string(m_baresip.SipPort()) : m_transferee.Uri();
    }

    // Disables every codec of the linphone but PCMU.
    void OnlyPCMU(vtest::LinphonePeer& peer) {
        ASSERT_TRUE(peer.Send("codec list"));
        ASSERT_TRUE(peer.WaitOutput(" PCMU (8000) ", 10s)) << peer.Output();
        const std::string out = peer.Output();
        std::vector<std::string> disable;
        for (size_t at = out.find("codec list"); at != std::string::npos;) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t colon = line.find(": ");
            if (colon != std::string::npos && line.find(" enabled") != std::string::npos &&
                line.find(": PCMU (8000)") == std::string::npos)
                disable.push_back(line.substr(0, colon).substr(line.find_first_not_of(' ')));
            at = end == std::string::npos ? end : end + 1;
        }
        for (const std::string& index : disable) ASSERT_TRUE(peer.Send("codec disable " + index));
        // Commands run in order: a second listing means the codecs are off.
        ASSERT_TRUE(peer.Send("codec list"));
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                const std::string now = peer.Output();
                const size_t first = now.find(" PCMU (8000) ");
                return first != std::string::npos && now.find(" PCMU (8000) ", first + 1) != std::string::npos;
            },
            10s, 50ms))
            << peer.Output();
    }

    std::string Trace() {
        if (!Baresip()) return LinphoneTransfers::Trace(m_target, m_transferee);
        std::string states;
        for (const auto& c : ui.log.calls) states += c.Text() + "\n";
        return "phone:\n" + states + "target:\n" + m_target.Output() + "\ntarget's log:\n" + m_target.Log() +
               "\nbaresip's events:\n" + m_baresip.EventTrace() + "baresip's log:\n" + m_baresip.Log();
    }
    // The target's output has a line that says its call with the transferee is connected.
    bool TargetTalksToTheTransferee() const {
        const std::string out = m_target.Output();
        for (size_t at = out.find("with sip:frank@127.0.0.1"); at != std::string::npos;
             at = out.find("with sip:frank@127.0.0.1", at + 1)) {
            const size_t end = out.find('\n', at);
            if (out.substr(at, end - at).find("connected.") != std::string::npos) return true;
        }
        return false;
    }
    // The Refer-To of the REFER the phone sent, as it went on the wire.
    std::string SentReferTo() const {
        for (const auto& c : ui.log.calls) {
            const std::string text = c.Text();
            const size_t at = text.find("\nRefer-To: ");
            if (text.find("REFER sip:") != std::string::npos && at != std::string::npos)
                return text.substr(at + 11, text.find('\r', at + 11) - at - 11);
        }
        return std::string();
    }
    // The first line of a log that holds `text`, for the record; empty when none does.
    static std::string LineWith(const std::string& log, const std::string& text) {
        const size_t at = log.find(text);
        if (at == std::string::npos) return std::string();
        const size_t start = log.rfind('\n', at);
        const size_t begin = start == std::string::npos ? 0 : start + 1;
        return log.substr(begin, log.find('\n', at) - begin);
    }
    // A linphone's recording once its call has ended and the file is complete; empty until then.
    static std::vector<int16_t> Recording(const std::string& path) {
        vtest::WavAudio wav;
        if (!vtest::ReadWav(path, &wav) || wav.channels != 1 || wav.rate != 8000) return {};
        return std::move(wav.samples);
    }

    void ExpectSpeechBothWays();
    void ExpectBaresipTookTheReferToAsSent(const std::string& callId);

    std::string m_speechWav;
    vtest::KamailioPeer m_kamailio;
    vtest::BaresipPeer m_baresip;
    vtest::TempDir m_dir;
};

// The phone talks to the target and the transferee, holds both and transfers the first call to
// the second: the transferee reads the Refer-To's Replaces whole (Call-ID and both tags), the
// target takes its INVITE in place of the phone's call, the phone, told of the success, is
// left with no call, and the two talk: speech goes both ways.
TEST_P(PhoneTransfers, ThePhoneHandsItsCallOver) {
    StartOpen();

    ASSERT_TRUE(Call(1, m_target)) << Trace();
    ASSERT_TRUE(Call(2, TransfereeUri())) << Trace();
    m_sip->RequestLineSelect(static_cast<uint32_t>(-1));
    ASSERT_TRUE(Pump([&] { return LineIn(1, eLineStateCallOnHold) && LineIn(2, eLineStateCallOnHold); })) << Trace();
    TQspLineInfo* first = m_sip->GetLineInfo(1);
    TQspLineInfo* second = m_sip->GetLineInfo(2);
    const std::string callId = first->m_strCallID.GetUTF8();

    m_sip->RequestMonitoredTransfer(1, 2);
    if (!GetParam().completes) {
        ExpectBaresipTookTheReferToAsSent(callId);
        return;
    }
    ASSERT_TRUE(Pump([&] { return first->m_bClosed && second->m_bClosed; }, 40s)) << Trace();
    // Line 2 was hung up by the phone itself (state 23), as the transferee reported success.
    EXPECT_TRUE(ui.log.Has("NotifyLineState(2,1,23,0)")) << Trace();
    // The target took the transferee's call in place of ours.
    ASSERT_TRUE(vtest::WaitFor([&] { return TargetTalksToTheTransferee(); }, 30s, 50ms)) << Trace();
    ExpectSpeechBothWays();
}

// Each side plays the speech fixture and records what it hears; the recordings are complete
// once the target ends the call.
void PhoneTransfers::ExpectSpeechBothWays() {
    const std::string targetHeard = m_dir.File("target-heard.wav");
    const std::string transfereeHeard = m_dir.File("transferee-heard.wav");
    // Both record before either speaks.
    ASSERT_TRUE(m_target.Send("record " + targetHeard));
    ASSERT_TRUE(m_transferee.Send("record " + transfereeHeard));
    ASSERT_TRUE(m_target.Send("play " + m_speechWav));
    ASSERT_TRUE(m_transferee.Send("play " + m_speechWav));
    // Each recording runs until the other's speech has ended in it: a play command run late
    // (seconds, on a busy machine) puts the speech that much later in the recording.
    // linphone writes its recording's 44-byte header only when the call ends: until then the
    // samples are read raw (8 kHz mono, as the target speaks PCMU only).
    const auto whole = [](const std::string& path) {
        const std::string bytes = vtest::ReadFile(path);
        std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                              static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
        return vtest::HoldsWholeSpeechFixture(samples, -16000);
    };
    const auto size = [](const std::string& path) { return vtest::ReadFile(path).size(); };
    ASSERT_TRUE(vtest::WaitFor([&] { return whole(targetHeard) && whole(transfereeHeard); }, 60s, 250ms))
        << "the target recorded " << size(targetHeard) << " bytes, the transferee " << size(transfereeHeard) << "\n"
        << Trace();
    ASSERT_TRUE(m_target.Send("terminate all"));
    // Well under what linphone's PCMU reaches on loopback (about 32 dB).
    const vtest::SpeechMarks marks{-1, 20.0, 0.9};
    for (const std::string& file : {targetHeard, transfereeHeard}) {
        std::vector<int16_t> heard;
        ASSERT_TRUE(vtest::WaitFor([&] { return !(heard = Recording(file)).empty(); }, 10s, 50ms))
            << file << " is no complete 8 kHz recording\n"
            << Trace();
        vtest::ExpectSpeechFixture(heard, -16000, static_cast<long>(heard.size()), marks,
                                   file == targetHeard ? "transferee to target" : "target to transferee", Trace());
    }
}

void PhoneTransfers::ExpectBaresipTookTheReferToAsSent(const std::string& callId) {
    // baresip takes the REFER and reports that it is trying.
    ASSERT_TRUE(Pump([&] { return ui.log.Has("NotifyLineMessage(2,9,Call transfer status: Trying)"); }, 20s))
        << Trace();
    const std::string referTo = SentReferTo();
    ASSERT_FALSE(referTo.empty()) << Trace();
    // Up to its first escape the Refer-To reaches baresip's log as it was sent: the Call-ID's
    // word before its "@" holds "-" and "." unescaped.
    const std::string word = callId.substr(0, callId.find('@'));
    ASSERT_NE(referTo.find("?Replaces=" + word), std::string::npos) << referTo;
    const std::string asSent = referTo.substr(0, referTo.find('%'));
    ASSERT_TRUE(
        vtest::WaitFor([&] { return m_baresip.Log().find("transferring call") != std::string::npos; }, 20s, 50ms))
        << Trace();
    const std::string taken = LineWith(m_baresip.Log(), "transferring call");
    EXPECT_NE(taken.find("to '" + asSent), std::string::npos) << "sent: " << referTo << "\nbaresip: " << taken;
    // The phone keeps both calls while the transferee tries.
    EXPECT_TRUE(LineIn(1, eLineStateCallOnHold));
    EXPECT_TRUE(LineIn(2, eLineStateCallOnHold));
    std::printf("[ baresip  ] the phone's Refer-To: %s\n[ baresip  ] baresip's log: %s\n", referTo.c_str(),
                taken.c_str());
    // What baresip sends the target for it, when it sends anything.
    const std::string request = ";method=INVITE?Replaces=";
    if (vtest::WaitFor([&] { return m_target.Log().find(request) != std::string::npos; }, 5s, 50ms))
        std::printf("[ baresip  ] the target received: %s\n", LineWith(m_target.Log(), request).c_str());
}

INSTANTIATE_TEST_SUITE_P(Transferees, PhoneTransfers, ::testing::ValuesIn(kTransferees),
                         [](const auto& info) { return std::string(info.param.name); });

// linphone's side of the same: linphone talks to a second linphone, holds it, calls the
// phone and transfers the first call to the phone. The second linphone's INVITE with Replaces
// (linphone's own Call-ID, which may hold "-" and "~") must take over the phone's call: the
// phone answers it and ends the replaced call. linphone names the phone in the Refer-To by
// its address without a port, so the transferee sends its new calls through the phone.
class LinphoneTransfersToThePhone : public LinphoneTransfers {
protected:
    void SetUp() override {
        if (vtest::FindProgram("linphonec").empty())
            GTEST_SKIP() << "linphonec (Debian package linphone-cli) is not installed";
        m_port = vtest::FreePort(true);
        ASSERT_TRUE(m_target.Start({"erin", false, {}})) << m_target.Error();
        ASSERT_TRUE(m_transferee.Start({"frank", true, "127.0.0.1:" + std::to_string(m_port)})) << m_transferee.Error();
        LinesFixture::SetUp();
    }
};

TEST_F(LinphoneTransfersToThePhone, LinphoneHandsItsCallOverToThePhone) {
    vtest::LinphonePeer& transferor = m_target;
    vtest::LinphonePeer& transferee = m_transferee;
    StartOpen();

    ASSERT_TRUE(transferor.Send("call " + transferee.Uri()));
    ASSERT_TRUE(transferor.WaitOutput("Call 1 with " + transferee.Uri() + " connected.", 30s))
        << Trace(transferor, transferee);
    ASSERT_TRUE(transferor.Send("pause"));
    ASSERT_TRUE(transferor.WaitOutput("is now paused.", 30s)) << Trace(transferor, transferee);
    ASSERT_TRUE(transferor.Send("call sip:alice@127.0.0.1:" + std::to_string(m_port)));
    ASSERT_TRUE(Pump([&] { return LineIn(1, eLineStateConnected); })) << Trace(transferor, transferee);
    TQspLineInfo* first = m_sip->GetLineInfo(1);
    const std::string replacedCallId = first->m_strCallID.GetUTF8();
    ASSERT_TRUE(transferor.WaitOutput("Call 2 with sip:alice@127.0.0.1:" + std::to_string(m_port) + " connected.", 30s))
        << Trace(transferor, transferee);

    ASSERT_TRUE(transferor.Send("transfer 1 --to-call 2"));
    TQspLineInfo* taken = nullptr;
    ASSERT_TRUE(Pump([&] {
        for (TQspLineInfo* line : m_sip->LineSnapshot())
            if (line != first && !line->m_bClosed && line->m_nState == eLineStateConnected) taken = line;
        return taken != nullptr && first->m_bClosed;
    })) << "replaced Call-ID "
        << replacedCallId << "\n"
        << Trace(transferor, transferee);
    EXPECT_NE(std::string(taken->m_remoteURL.GetURL().GetUTF8()).find("sip:frank@"), std::string::npos)
        << taken->m_remoteURL.GetURL().GetUTF8();
    EXPECT_TRUE(transferee.WaitOutput("Call 2 with ", 30s)) << Trace(transferor, transferee);
}

}  // namespace
