// What the window shows of held calls and of a conference, and ending a conference from it: the
// real program on a private X server, kamailio as registrar and proxy, two baresips as the other
// phones. The person calls one, holds it with its line key, and answers the other with the call
// key; the held call stays on the display and its key never looks like the selected line's.
// AUTO CONF joins the two calls; the display says so and the END key ends them, or, with one
// member's line key selected, ends that member and leaves the other talking. Screenshots of the
// states go to the test's build folder as window-*.png.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "e2e/TwoPeerWindowTest.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace holdconference {

using namespace std::chrono_literals;

constexpr const char* kFirstNumber = "2001";   // the number the person dials
constexpr const char* kSecondNumber = "2002";  // who calls in while that call is held
constexpr double kCallerHz = 1300.0;           // the tone the second caller says
constexpr double kMicrophoneHz = 700.0;        // the tone the phone's microphone hears

// How many times the text occurs in the log.
size_t CountInLog(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

class E2EHoldAndConference : public vtest::TwoPeerWindowTest {
protected:
    E2EHoldAndConference() : TwoPeerWindowTest({{kFirstNumber, "pw-2001-hold"}, {kSecondNumber, "pw-2002-hold"}}) {}

    TQspSettingRect Rect(uint32_t element) { return m_skin.Rect(g_QspElementTable[element].name); }

    // Waits until the rectangle shows something else than `before` does there; the capture is
    // then in *after.
    bool WaitChange(const vplat::Bitmap& before, const TQspSettingRect& r, std::unique_ptr<vplat::Bitmap>* after) {
        return vtest::WaitFor(
            [&] {
                *after = vtest::Capture(m_dpy, m_window);
                return *after && vtest::Matching(**after, before, r) < 0.98;
            },
            vtest::kScreenReaction);
    }

    void Keep(const char* state, const vplat::Bitmap& picture) {
        std::string error;
        EXPECT_TRUE(vplat::WritePng(picture, vtest::PictureDir() + "/window-" + state + ".png", &error)) << error;
    }

    // The phone registered and idle, the two peers registered; the idle picture in m_idle.
    void StartAll() {
        ASSERT_NO_FATAL_FAILURE(StartPeersAndPhone(kFirstNumber, kSecondNumber));
        // Idle and registered: the display's message and the phone's own number are drawn, and
        // two captures a moment apart agree.
        vplat::HBITMAP background = vplat::LoadBitmap(kQspBitmapBackground);
        ASSERT_NE(background, nullptr);
        const bool drawn = vtest::WaitFor(
            [&] {
                m_idle = vtest::Capture(m_dpy, m_window);
                if (!m_idle || vtest::Matching(*m_idle, *background, m_skin.Rect("message_text")) > 0.98 ||
                    vtest::Matching(*m_idle, *background, m_skin.Rect("digits_text")) > 0.98)
                    return false;
                std::this_thread::sleep_for(300ms);
                std::unique_ptr<vplat::Bitmap> again = vtest::Capture(m_dpy, m_window);
                return again && vtest::SamePicture(*m_idle, *again);
            },
            vtest::kScreenReaction);
        vplat::DeleteObject(background);
        ASSERT_TRUE(drawn) << m_phone.Log();
        ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, m_window); }, vtest::kScreenReaction));
    }

    // The person dials the answerer and talks; then holds that call with its line key.
    void CallAndHold() {
        const TQspSettingRect digits = m_skin.Rect("digits_text");
        vtest::PointAt(m_dpy, m_window, digits.x + digits.width / 2, digits.y + digits.height / 2);
        ASSERT_TRUE(vtest::TypeDigits(m_dpy, kFirstNumber));
        ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
        ASSERT_TRUE(m_answerer.WaitEvent("CALL_INCOMING", 30s)) << m_answerer.EventTrace() << m_phone.Log();
        ASSERT_TRUE(m_answerer.Answer());
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 20s)) << m_phone.Log();
        std::unique_ptr<vplat::Bitmap> answered = vtest::Capture(m_dpy, m_window);
        ASSERT_NE(answered, nullptr);
        // A second on the call timer: the display shows the connected call.
        ASSERT_TRUE(WaitChange(*answered, m_skin.Rect("timer_text"), &m_connected)) << m_phone.Log();

        vtest::Click(m_dpy, m_window, Rect(kQspElementLine1));
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0", 20s)) << m_phone.Log();
    }

    // A second call comes in while the first is held and is answered with the call key.
    void AnswerASecondCall() {
        // The picture to compare with is taken before the call is made: the dial command returns
        // once the INVITE is out, and on a busy machine the phone may show the ringing call before
        // the test looks, which would then wait for the ringing to end.
        std::unique_ptr<vplat::Bitmap> before = vtest::Capture(m_dpy, m_window), ringing;
        ASSERT_NE(before, nullptr);
        ASSERT_TRUE(m_caller.Dial(m_kamailio.Aor("alice"))) << m_caller.EventTrace();
        ASSERT_TRUE(WaitChange(*before, Rect(kQspElementIgnore), &ringing)) << m_phone.Log();
        vtest::Click(m_dpy, m_window, Rect(kQspElementDial));
        ASSERT_TRUE(m_caller.WaitEvent("CALL_ESTABLISHED", 20s)) << m_caller.EventTrace() << m_phone.Log();
        ASSERT_TRUE(vtest::WaitFor([&] { return CountInLog(m_phone.Log(), " 0 16 0") >= 2; }, 20s)) << m_phone.Log();
        ASSERT_FALSE(m_phone.LogContains("line: NotifyLineHungUp 1")) << "the held call ended\n" << m_phone.Log();
    }

    // AUTO CONF joins the two calls; the display says a conference is up, and END looks as it
    // does in a call, not dimmed. The picture is kept as window-<picture>.png.
    void JoinInConference(const char* picture) {
        vtest::Click(m_dpy, m_window, Rect(kQspElementAutoConference));
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyEnableConferencing 1", 20s)) << m_phone.Log();
        ASSERT_TRUE(vtest::WaitFor(
            [&] { return CountInLog(m_phone.Log(), "line: NotifyEnableConferencingForLine ") >= 2; }, 20s))
            << m_phone.Log();
        const TQspSettingRect message = m_skin.Rect("message_text"), end = Rect(kQspElementHangup);
        std::unique_ptr<vplat::Bitmap> conference;
        EXPECT_TRUE(vtest::WaitFor(
            [&] {
                conference = vtest::Capture(m_dpy, m_window);
                return conference && vtest::Matching(*conference, *m_idle, message) < 0.98 &&
                       vtest::Matching(*conference, *m_connected, message) < 0.98 &&
                       vtest::Matching(*conference, *m_connected, end) > 0.98;
            },
            vtest::kScreenReaction))
            << m_phone.Log();
        ASSERT_NE(conference, nullptr);
        Keep(picture, *conference);
    }

    std::unique_ptr<vplat::Bitmap> m_idle, m_connected;
};

// Share of the key's pixels on the screen that are those of `image` (a bitmap of the key's size).
double KeyMatching(const vplat::Bitmap& shown, const TQspSettingRect& r, const vplat::Bitmap& image) {
    size_t same = 0, all = 0;
    for (int32_t y = 0; y < r.height && y < image.Height(); ++y)
        for (int32_t x = 0; x < r.width && x < image.Width(); ++x, ++all)
            same += (shown.At(r.x + x, r.y + y) & 0xFFFFFF) == (image.At(x, y) & 0xFFFFFF);
    return all != 0 ? static_cast<double>(same) / static_cast<double>(all) : 0.0;
}

TEST_F(E2EHoldAndConference, AHeldCallStaysOnTheDisplayAndItsKeyNeverLooksSelected) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_NO_FATAL_FAILURE(CallAndHold());

    // Held with no line selected: the display tells of the held call, not of an idle phone, and
    // no longer says the call is connected.
    const TQspSettingRect message = m_skin.Rect("message_text"), digits = m_skin.Rect("digits_text");
    std::unique_ptr<vplat::Bitmap> held;
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            held = vtest::Capture(m_dpy, m_window);
            return held && vtest::Matching(*held, *m_idle, message) < 0.98 &&
                   vtest::Matching(*held, *m_idle, digits) < 0.98 &&
                   vtest::Matching(*held, *m_connected, message) < 0.98;
        },
        vtest::kScreenReaction))
        << m_phone.Log();
    ASSERT_NE(held, nullptr);
    Keep("held-in-sight", *held);

    // Two calls: the held line's key blinks, and in neither phase of its blink does it look like
    // the selected line's key.
    ASSERT_NO_FATAL_FAILURE(AnswerASecondCall());
    const TQspSettingRect line1 = Rect(kQspElementLine1);
    vplat::HBITMAP selectedLook = vplat::LoadBitmap(g_QspElementTable[kQspElementLine1].images.pressed);
    ASSERT_NE(selectedLook, nullptr);
    std::unique_ptr<vplat::Bitmap> first = vtest::Capture(m_dpy, m_window), second;
    ASSERT_NE(first, nullptr);
    Keep("held-two-lines", *first);
    EXPECT_TRUE(WaitChange(*first, line1, &second)) << "the held line's key does not blink\n" << m_phone.Log();
    ASSERT_NE(second, nullptr);
    for (const vplat::Bitmap* phase : {first.get(), second.get()})
        EXPECT_LT(KeyMatching(*phase, line1, *selectedLook), 0.9) << m_phone.Log();
    vplat::DeleteObject(selectedLook);
    Keep("held-two-lines-blink", *second);
}

TEST_F(E2EHoldAndConference, TheEndKeyEndsAConferenceThatTheDisplayShows) {
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_NO_FATAL_FAILURE(CallAndHold());
    ASSERT_NO_FATAL_FAILURE(AnswerASecondCall());

    ASSERT_NO_FATAL_FAILURE(JoinInConference("conference"));

    // END ends both calls: the phone hangs each up (the far ends did not).
    vtest::Click(m_dpy, m_window, Rect(kQspElementHangup));
    EXPECT_TRUE(vtest::WaitFor([&] { return CountInLog(m_phone.Log(), " 0 23 0") >= 2; }, 20s)) << m_phone.Log();
    EXPECT_TRUE(m_answerer.WaitEvent("CALL_CLOSED", 20s)) << m_answerer.EventTrace() << m_phone.Log();
    EXPECT_TRUE(m_caller.WaitEvent("CALL_CLOSED", 20s)) << m_caller.EventTrace() << m_phone.Log();
    EXPECT_TRUE(vtest::WaitFor([&] { return CountInLog(m_phone.Log(), "line: NotifyLineHungUp ") >= 2; }, 20s))
        << m_phone.Log();
}

// Ending one member of a conference leaves the other talking: with the first member's line key
// selected, END sends that member a BYE, and the remaining call becomes the selected line and
// is neither held nor silenced: the phone keeps sending to it and plays what it says.
TEST_F(E2EHoldAndConference, EndingOneMemberOfAConferenceLeavesTheOtherTalking) {
    vtest::TempDir sounds;
    m_callerWav = sounds.File("caller.wav");
    m_phoneWav = sounds.File("phone.wav");
    ASSERT_TRUE(vtest::WriteWav(m_callerWav, vtest::Tone(kCallerHz, 6000, 8000 * 120), 8000));
    ASSERT_TRUE(vtest::WriteWav(m_phoneWav, vtest::Tone(kMicrophoneHz, 6000, 8000 * 240), 8000));
    ASSERT_NO_FATAL_FAILURE(StartAll());
    ASSERT_NO_FATAL_FAILURE(CallAndHold());
    ASSERT_NO_FATAL_FAILURE(AnswerASecondCall());
    ASSERT_NO_FATAL_FAILURE(JoinInConference("conference-of-two"));

    // The line the second caller's call came in on, as the phone told its window.
    std::smatch found;
    const std::string log = m_phone.Log();
    ASSERT_TRUE(std::regex_search(log, found, std::regex(std::string("NotifyLineCallerID ([1-6]) \"") + kSecondNumber)))
        << log;
    const int callerLine = std::stoi(found[1]);
    ASSERT_NE(callerLine, 1) << log;
    const uint32_t callerKey = kQspElementLine1 + static_cast<uint32_t>(callerLine) - 1;

    // The first member's line key, then END: only that member is hung up.
    auto played = [&] {
        vtest::WavAudio wav;
        return vtest::ReadWav(m_phone.PlaybackWav(), &wav) ? std::move(wav.samples) : std::vector<int16_t>{};
    };
    vtest::Click(m_dpy, m_window, Rect(kQspElementLine1));
    vtest::Click(m_dpy, m_window, Rect(kQspElementHangup));
    const size_t playedAtEnd = played().size();
    ASSERT_TRUE(m_answerer.WaitEvent("CALL_CLOSED", 20s)) << m_answerer.EventTrace() << m_phone.Log();
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 20s)) << m_phone.Log();
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyEnableConferencing 0", 20s)) << m_phone.Log();

    // The caller goes on receiving the phone's stream (a held call gets nothing), and the
    // phone's speaker plays a second of the caller's tone after the END.
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            const double before = m_caller.AudioSeconds("rx");
            std::this_thread::sleep_for(1500ms);
            return before >= 0 && m_caller.AudioSeconds("rx") > before + 1.0;
        },
        10s, 10ms))
        << "the remaining caller receives nothing\n"
        << m_caller.EventTrace() << m_phone.Log();
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            const std::vector<int16_t> all = played();
            if (all.size() <= playedAtEnd) return false;
            const std::vector<int16_t> after(all.begin() + static_cast<std::ptrdiff_t>(playedAtEnd), all.end());
            return vtest::BlocksOfTone(after, kCallerHz) >= 50;
        },
        20s, 100ms))
        << "the phone does not play the remaining caller\n"
        << m_phone.Log();
    // Never held: no hold offer went out for the caller's line, and its call stayed up.
    EXPECT_FALSE(m_phone.LogContains("line: NotifyLineState " + std::to_string(callerLine) + " 0 17 0"))
        << m_phone.Log();
    EXPECT_FALSE(m_caller.WaitEvent("CALL_CLOSED", 0ms)) << m_caller.EventTrace();

    // The display shows the caller's line selected: its key down, not blinking as a waiting
    // call's does.
    const TQspSettingRect callerRect = Rect(callerKey);
    vplat::HBITMAP selectedLook = vplat::LoadBitmap(g_QspElementTable[callerKey].images.pressed);
    ASSERT_NE(selectedLook, nullptr);
    std::unique_ptr<vplat::Bitmap> left;
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            left = vtest::Capture(m_dpy, m_window);
            return left && KeyMatching(*left, callerRect, *selectedLook) > 0.9;
        },
        vtest::kScreenReaction))
        << "the remaining call's line is not selected\n"
        << m_phone.Log();
    ASSERT_NE(left, nullptr);
    Keep("conference-one-member-left", *left);
    vplat::DeleteObject(selectedLook);
}

}  // namespace holdconference
