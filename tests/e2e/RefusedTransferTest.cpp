// A blind transfer the far end will not take: the real program calls bob (baresip) through
// kamailio, which stands for a PBX that takes no transfers: it answers the phone's REFER 403
// Forbidden itself, or lets it go unanswered, and bob never sees it. The person's call with bob
// carries on: sound both ways after the refusal, no BYE, nobody else called, and the line says
// why ("Call transfer status: " and the status). Headless (the transfer a "-do=" command) and in
// the window on a private X server (the transfer with the transfer key, which holds the call
// first: it comes back), where the display reads the reason and the tip reads it whole; keys sent
// on the call that came back leave our audio going on right after their end packets, as a capture
// of the phone's ports shows. Screenshots go to the test's build folder as
// window-transfer-refused-*.png.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/CallEvidence.h"
#include "e2e/DisplayReading.h"
#include "e2e/OurStreamAfterKeys.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/PrivateDisplay.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/RtpCapture.h"
#include "support/XvfbSession.h"

namespace refusedtransfer {

using namespace std::chrono_literals;

constexpr const char* kBobsNumber = "2001";
constexpr const char* kTargetNumber = "2002";  // the transfer's target: known to kamailio, never online
constexpr double kPhoneSaysHz = 700.0;         // what the phone's microphone hears
constexpr double kBobSaysHz = 1300.0;          // what bob says

// How the far end takes the REFER, and what the line says then.
struct FarEnd {
    const char* name;
    int referStatus;  // kamailio's answer (KamailioPeer::Options::referStatus)
    const char* reason;
};
void PrintTo(const FarEnd& f, std::ostream* os) { *os << f.name; }

class E2ERefusedTransfer : public testing::TestWithParam<FarEnd> {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        vtest::KamailioPeer::Options k;
        k.accounts.push_back({kBobsNumber, "pw-2001-rt"});
        k.accounts.push_back({kTargetNumber, "pw-2002-rt"});
        k.referStatus = GetParam().referStatus;
        ASSERT_TRUE(m_kamailio.Start(k)) << m_kamailio.Error();
        m_phoneTone = m_dir.File("phone-tone.wav");
        const std::string bobTone = m_dir.File("bob-tone.wav");
        ASSERT_TRUE(vtest::WriteWav(m_phoneTone, vtest::Tone(kPhoneSaysHz, 6000, 8000 * 240), 8000));
        ASSERT_TRUE(vtest::WriteWav(bobTone, vtest::Tone(kBobSaysHz, 6000, 8000 * 240), 8000));
        vtest::BaresipPeer::Options b;
        b.user = kBobsNumber;
        b.password = m_kamailio.Password(kBobsNumber);
        b.registrar = m_kamailio.HostPort();
        b.sourceWav = bobTone;
        b.autoAnswer = true;
        ASSERT_TRUE(m_bob.Start(b)) << m_bob.Error();
    }

    void TearDown() override {
        m_evidence.ReportIfFailed();
        m_bob.Stop();
        m_phone.Stop();
    }

    vtest::PhoneProcess::Options Phone() {
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        o.captureWav = m_phoneTone;
        return o;
    }

    void Watch() {
        m_evidence.Watch(m_phone, "phone");
        m_evidence.Keep("bob", [this] {
            std::vector<std::string> files = m_bob.Recordings("dec");
            for (const auto& sent : m_bob.Recordings("enc")) files.push_back(sent);
            return files;
        });
    }

    // The line's word on the refusal, as the phone logs what it tells the window.
    std::string ReasonLogged() const {
        return std::string("line: NotifyLineMessage 1 9 \"") + GetParam().reason + "\"";
    }

    // How many 20 ms blocks of bob's tone the phone's speaker has played so far.
    size_t PhoneHeardBob() const {
        vtest::WavAudio heard;
        return vtest::ReadWav(m_phone.PlaybackWav(), &heard) ? vtest::BlocksOfTone(heard.samples, kBobSaysHz) : 0;
    }

    // After the refusal the call is as it was: each side hears the other for two seconds more, no
    // BYE went (bob's call is up, kamailio saw none), nobody else was called, and the line ends
    // connected.
    void ExpectTheCallCarriesOn() {
        // baresip counts again from 0 once a resumed stream comes back, and its first report of
        // a new stream may be out of all bounds: the count runs from the last plausible reading
        // that did not go back.
        double bobFrom = -1, bobNow = -1;
        const bool bobHears = vtest::WaitFor(
            [&] {
                bobNow = m_bob.AudioSeconds("rx");
                if (bobNow < 0 || bobNow > 24 * 3600) return false;
                if (bobFrom < 0 || bobNow < bobFrom) bobFrom = bobNow;
                return bobNow >= bobFrom + 2.0;
            },
            60s, 100ms);
        EXPECT_TRUE(bobHears) << "bob hears the phone no more: from " << bobFrom << " s to " << bobNow << " s\n"
                              << m_phone.Log();
        const size_t phoneHeard = PhoneHeardBob();
        EXPECT_TRUE(vtest::WaitFor([&] { return PhoneHeardBob() >= phoneHeard + 100; }, 60s, 200ms))
            << "the phone hears bob no more: " << phoneHeard << " blocks before, " << PhoneHeardBob() << " now\n"
            << m_phone.Log();
        const std::string k = m_kamailio.Log();
        EXPECT_NE(k.find("vtest: REFER cseq"), std::string::npos) << "the REFER never reached kamailio\n" << k;
        EXPECT_EQ(k.find("vtest: request BYE"), std::string::npos) << k;
        EXPECT_EQ(k.find(std::string("vtest: request INVITE sip:") + kTargetNumber + "@"), std::string::npos) << k;
        EXPECT_FALSE(m_bob.WaitEvent("CALL_CLOSED", 0ms)) << m_bob.EventTrace();
        EXPECT_FALSE(m_bob.WaitEvent("TRANSFER", 0ms)) << m_bob.EventTrace();
        const std::string log = m_phone.Log();
        EXPECT_FALSE(m_phone.LogContains("line: NotifyLineHungUp 1")) << log;
        const size_t last = log.rfind("line: NotifyLineState 1 0 ");
        ASSERT_NE(last, std::string::npos) << log;
        EXPECT_EQ(log.compare(last, 29, "line: NotifyLineState 1 0 16 "), 0) << log.substr(last, 40);
    }

    // The phone with its window on `display`, registered, its window holding the keyboard.
    void StartInTheWindow(const vtest::PrivateDisplay& display, Window* window) {
        vtest::PhoneProcess::Options o = Phone();
        o.headless = false;
        o.environment = {"DISPLAY=" + display.Name()};
        ASSERT_TRUE(m_phone.Start(o));
        Watch();
        ASSERT_TRUE(vtest::WaitFor(
            [&] { return (*window = vtest::FindTopLevel(display.Get(), vtest::kPhoneTitle)) != 0; }, 60s))
            << m_phone.Log();
        ASSERT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << m_phone.Log() << m_kamailio.Log();
        ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(display.Get(), *window); }, vtest::kScreenReaction))
            << m_phone.Log();
    }

    // The person dials bob, who answers, and transfers with the transfer key (the key; once the
    // display says "Transfer", the target's number typed and the key again); *typed gets the
    // window with the number typed. The call is held for the transfer, refused, and comes back.
    void DialBobAndTransferInTheWindow(Display* dpy, Window window, vtest::BuiltInSkin& skin,
                                       vtest::DisplayReading& reading, std::unique_ptr<vplat::Bitmap>* typed) {
        const TQspSettingRect digits = skin.Rect("digits_text");
        const TQspSettingRect transferKey = skin.Rect(g_QspElementTable[kQspElementTransfer].name);
        vtest::PointAt(dpy, window, digits.x + digits.width / 2, digits.y + digits.height / 2);
        ASSERT_TRUE(vtest::TypeDigits(dpy, kBobsNumber));
        ASSERT_TRUE(vtest::TypeKeys(dpy, {XK_Return}));
        ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 30s))
            << m_bob.EventTrace() << m_phone.Log() << m_kamailio.Log();
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << m_phone.Log();

        vtest::Click(dpy, window, transferKey);
        std::unique_ptr<vplat::Bitmap> transferring;
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                transferring = vtest::Capture(dpy, window);
                return transferring && reading.Reads(*transferring, "Transfer") >= vtest::kReadsText;
            },
            vtest::kScreenReaction))
            << m_phone.Log();
        ASSERT_TRUE(vtest::TypeDigits(dpy, kTargetNumber));
        ASSERT_TRUE(vtest::WaitFor(
            [&] {
                *typed = vtest::Capture(dpy, window);
                return *typed && vtest::Matching(**typed, *transferring, digits) < 1.0;
            },
            vtest::kScreenReaction))
            << m_phone.Log();
        vtest::Click(dpy, window, transferKey);

        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0", 30s)) << m_phone.Log();
        ASSERT_TRUE(m_phone.WaitLog(ReasonLogged(), 60s)) << m_phone.Log() << m_kamailio.Log();
        const size_t refusedAt = m_phone.Log().find(ReasonLogged());
        ASSERT_TRUE(vtest::WaitFor(
            [&] { return m_phone.Log().find("line: NotifyLineState 1 0 16 0", refusedAt) != std::string::npos; }, 30s))
            << "the call did not come back\n"
            << m_phone.Log();
    }

    // bob hangs up, and the phone's line ends with the call.
    void BobHangsUp() {
        ASSERT_TRUE(m_bob.Hangup());
        EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 30s)) << m_phone.Log();
    }

    vtest::TempDir m_dir;
    vtest::KamailioPeer m_kamailio;
    std::string m_phoneTone;
    vtest::BaresipPeer m_bob;
    vtest::PhoneProcess m_phone;
    // After the phone and the peer: it describes them and goes before them.
    vtest::CallEvidence m_evidence;
};

TEST_P(E2ERefusedTransfer, HeadlessTheCallCarriesOnAndTheLineSaysWhy) {
    ASSERT_TRUE(m_phone.Start(Phone(), {m_bob.Aor()}));
    Watch();
    ASSERT_TRUE(m_bob.WaitEvent("CALL_ESTABLISHED", 30s)) << m_bob.EventTrace() << m_phone.Log() << m_kamailio.Log();
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 30s)) << m_phone.Log();

    ASSERT_TRUE(m_phone.Command(std::string("transfer ") + kTargetNumber)) << m_phone.Log();
    EXPECT_TRUE(m_phone.WaitLog(ReasonLogged(), 60s)) << m_phone.Log() << m_kamailio.Log();
    // What the person reads in the terminal.
    EXPECT_TRUE(m_phone.LogContains(std::string("line 1: ") + GetParam().reason)) << m_phone.Log();
    ExpectTheCallCarriesOn();

    ASSERT_NO_FATAL_FAILURE(BobHangsUp());
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

// The person transfers with the transfer key (the key, carol's number typed, the key again): the
// call is held for it, and given back resumed once the far end has refused.
TEST_P(E2ERefusedTransfer, InTheWindowTheCallComesBackAndTheDisplayReadsWhy) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    vtest::XErrorsIgnored ignoreGoneWindows;
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.Open(800, 700)) << display.Error();
    vtest::BuiltInSkin skin;
    vtest::DisplayReading reading(skin);
    ASSERT_TRUE(reading.Ready());
    auto keep = [&](const std::string& state, const vplat::Bitmap& picture) {
        std::string error;
        EXPECT_TRUE(vplat::WritePng(
            picture, vtest::PictureDir() + "/window-transfer-refused-" + GetParam().name + "-" + state + ".png",
            &error))
            << error;
    };
    Display* dpy = display.Get();

    Window window = 0;
    ASSERT_NO_FATAL_FAILURE(StartInTheWindow(display, &window));
    std::unique_ptr<vplat::Bitmap> typed;
    ASSERT_NO_FATAL_FAILURE(DialBobAndTransferInTheWindow(dpy, window, skin, reading, &typed));
    keep("target", *typed);

    // The display reads why; where it ends the reason in "...", the tip reads it whole.
    std::unique_ptr<vplat::Bitmap> shown;
    const bool readsReason = vtest::WaitFor(
        [&] {
            shown = vtest::Capture(dpy, window);
            return shown && reading.Reads(*shown, GetParam().reason) >= vtest::kReadsText;
        },
        vtest::kScreenReaction);
    ASSERT_NE(shown, nullptr);
    keep("reason", *shown);
    ASSERT_TRUE(readsReason) << "the message area reads \"" << GetParam().reason << "\" "
                             << reading.Reads(*shown, GetParam().reason) << "\n"
                             << m_phone.Log();
    if (reading.Shortened(GetParam().reason)) {
        std::unique_ptr<vplat::Bitmap> tip, screen;
        const bool readsWhole = vtest::ReadTip(dpy, window, reading, GetParam().reason, &tip, &screen);
        if (screen) keep("tip", *screen);
        EXPECT_TRUE(readsWhole) << vtest::TipReadings(reading, tip.get(), GetParam().reason) << m_phone.Log();
    }

    ExpectTheCallCarriesOn();
    // Still the reason, the call up again under it.
    std::unique_ptr<vplat::Bitmap> later = vtest::Capture(dpy, window);
    ASSERT_NE(later, nullptr);
    keep("talking", *later);
    EXPECT_GE(reading.Reads(*later, GetParam().reason), vtest::kReadsText) << m_phone.Log();

    ASSERT_NO_FATAL_FAILURE(BobHangsUp());
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

// The call that came back from the refused transfer is resumed by the phone itself, not by the
// person: keys sent on it then ("12#") take the place of our audio for their own time only, and
// our stream goes on right after the last key's end packets.
TEST_P(E2ERefusedTransfer, InTheWindowKeysOnTheCallThatCameBackLeaveOurAudioGoingOn) {
    if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
    if (vtest::FindProgram("dumpcap").empty()) GTEST_SKIP() << "dumpcap is not installed (Debian package tshark)";
    vtest::XErrorsIgnored ignoreGoneWindows;
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.Open(800, 700)) << display.Error();
    vtest::BuiltInSkin skin;
    vtest::DisplayReading reading(skin);
    ASSERT_TRUE(reading.Ready());

    Window window = 0;
    ASSERT_NO_FATAL_FAILURE(StartInTheWindow(display, &window));
    const uint16_t base = m_phone.RtpBasePort();
    vtest::RtpCapture capture;
    ASSERT_TRUE(capture.Start("udp portrange " + std::to_string(base) + "-" +
                              std::to_string(base + vtest::PhoneProcess::kRtpPortCount - 1)))
        << capture.Error();
    std::unique_ptr<vplat::Bitmap> typed;
    ASSERT_NO_FATAL_FAILURE(DialBobAndTransferInTheWindow(display.Get(), window, skin, reading, &typed));

    // Our audio flows on the call that came back before the keys go.
    size_t back = 0;
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& c) {
            back = vtest::OurRtp(c, base).size();
            return true;
        },
        10s))
        << capture.Log();
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& c) { return vtest::OurRtp(c, base).size() >= back + 50; }, 20s))
        << "no audio of ours on the call that came back\n"
        << m_phone.Log();

    const std::string keys = "12#";
    ASSERT_TRUE(m_phone.Command("dtmf " + keys)) << m_phone.Log();
    // Each key's end goes three times.
    ASSERT_TRUE(capture.WaitForPackets(
        [&](const vtest::RtpCapture& c) { return vtest::KeyEnds(vtest::OurRtp(c, base)) >= 3 * keys.size(); }, 30s))
        << "the keys' end packets did not all go: " << vtest::KeyEnds(vtest::OurRtp(capture, base)) << " of "
        << 3 * keys.size() << "\n"
        << m_phone.Log();
    vtest::WatchAfterKeys(capture, base);
    ASSERT_TRUE(capture.Stop()) << capture.Log();

    const std::vector<vtest::RtpPacket> ours = vtest::OurRtp(capture, base);
    const vtest::AudioAfterKeys after = vtest::MeasureAudioAfterKeys(ours);
    size_t watched = 0;
    for (const auto& p : ours)
        watched += p.seconds > after.lastEnd && p.seconds <= after.lastEnd + vtest::kKeysWatchSeconds &&
                   p.payloadType != vtest::kOurEventPayload;
    std::printf(
        "keys \"%s\" on the call back from the refused transfer: our first audio %.3f s after the last key's end "
        "packets; longest gap in our RTP over the %.1f s after them %.3f s, from %+.3f s (%zu audio packets)\n",
        keys.c_str(), after.firstAudio, vtest::kKeysWatchSeconds, after.longest, after.at, watched);
    EXPECT_LE(after.longest, vtest::kLongestGapSeconds)
        << "our audio stayed home after the keys: " << watched << " audio packets of ours in the "
        << vtest::kKeysWatchSeconds << " s after the last end packet\n"
        << m_phone.Log();

    ASSERT_NO_FATAL_FAILURE(BobHangsUp());
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

INSTANTIATE_TEST_SUITE_P(FarEnds, E2ERefusedTransfer,
                         testing::Values(FarEnd{"Refuses403", 403, "Call transfer status: 403 Forbidden"},
                                         FarEnd{"NeverAnswers", vtest::KamailioPeer::kDropRefer,
                                                "Call transfer status: 408 Timeout"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace refusedtransfer
