// A person makes calls from the phone's window: the real program on a private X server, kamailio
// as registrar and proxy, baresip registered as the number dialled. Keys typed and buttons
// clicked through XTest dial, hold (deselecting the line), resume (selecting it) and hang up;
// the window is dragged and keeps its place over a restart; a second start hands the running
// phone a number. Screenshots of the states go to the test's build folder as PNGs.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "SIPClient/ui/skin/QspElementTable.h"
#include "platform/gui/gfx/PngWriter.h"
#include "platform/gui/gfx/Resources.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Dialbeck Vantro";
// The number baresip answers as.
constexpr const char* kNumber = "2001";
// What each side speaks: two tones far apart, neither near the phone's own ring-back.
constexpr double kPhoneToneHz = 440.0;
constexpr double kPeerToneHz = 1300.0;

std::vector<int16_t> Tone(double hz, size_t samples) {
    std::vector<int16_t> tone(samples);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000.0));
    return tone;
}

// Another program holding text on the CLIPBOARD: the test's own X connection owns the selection
// and answers requests for it (as text in UTF-8) from its own thread until it goes.
class ClipboardOwner {
public:
    ClipboardOwner(const std::string& display, std::string text) : m_text(std::move(text)) {
        m_dpy = XOpenDisplay(display.c_str());
        if (m_dpy == nullptr) return;
        m_window = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_dpy, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
        m_targets = XInternAtom(m_dpy, "TARGETS", False);
        m_incr = XInternAtom(m_dpy, "INCR", False);
        XSetSelectionOwner(m_dpy, m_clipboard, m_window, CurrentTime);
        m_owned = XGetSelectionOwner(m_dpy, m_clipboard) == m_window;
        XFlush(m_dpy);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ClipboardOwner() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }
    bool Owned() const { return m_owned; }

private:
    void Serve() {
        while (!m_stop) {
            while (XPending(m_dpy) > 0) {
                XEvent e;
                XNextEvent(m_dpy, &e);
                if (e.type == PropertyNotify) {
                    SendNextPiece(e.xproperty);
                    continue;
                }
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent answer{};
                answer.type = SelectionNotify;
                answer.requestor = r.requestor;
                answer.selection = r.selection;
                answer.target = r.target;
                answer.time = r.time;
                answer.property = r.property != 0 ? r.property : r.target;
                if (r.target == m_targets) {
                    Atom offered[] = {m_targets, m_utf8, XA_STRING};
                    XChangeProperty(m_dpy, r.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(offered), 3);
                } else if ((r.target == m_utf8 || r.target == XA_STRING) && m_text.size() > kIncrAbove) {
                    // As the desktop's clipboard programs send a large text: INCR, then a piece
                    // each time the requestor deletes the property, and an empty piece at the end.
                    XSelectInput(m_dpy, r.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(m_text.size());
                    XChangeProperty(m_dpy, r.requestor, answer.property, m_incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    m_transfer = {r.requestor, answer.property, r.target, 0};
                } else if (r.target == m_utf8 || r.target == XA_STRING) {
                    XChangeProperty(m_dpy, r.requestor, answer.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(m_text.data()),
                                    static_cast<int>(m_text.size()));
                } else {
                    answer.property = 0;
                }
                XSendEvent(m_dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
                XFlush(m_dpy);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // Texts above this go in pieces of this size (xclip's and xsel's way with large texts).
    static constexpr size_t kIncrAbove = 4096;

    void SendNextPiece(const XPropertyEvent& p) {
        if (p.state != PropertyDelete || p.window != m_transfer.requestor || p.atom != m_transfer.property ||
            m_transfer.requestor == 0)
            return;
        const size_t left = m_text.size() - m_transfer.sent;
        const size_t piece = std::min(left, kIncrAbove);
        XChangeProperty(m_dpy, m_transfer.requestor, m_transfer.property, m_transfer.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_text.data() + m_transfer.sent),
                        static_cast<int>(piece));
        m_transfer.sent += piece;
        if (piece == 0) m_transfer = {};  // the empty piece ends the transfer
        XFlush(m_dpy);
    }

    struct Transfer {
        Window requestor = 0;
        Atom property = 0, target = 0;
        size_t sent = 0;
    };

    std::string m_text;
    Display* m_dpy = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0, m_utf8 = 0, m_targets = 0, m_incr = 0;
    Transfer m_transfer;
    bool m_owned = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class E2EWindowCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
        vtest::KamailioPeer::Options k;
        k.accounts.push_back({kNumber, "pw-2001-kx"});
        ASSERT_TRUE(m_kamailio.Start(k)) << m_kamailio.Error();
        m_phoneTone = m_dir.File("phone-tone.wav");
        m_peerTone = m_dir.File("peer-tone.wav");
        ASSERT_TRUE(vtest::WriteWav(m_phoneTone, Tone(kPhoneToneHz, 8000 * 120), 8000));
        ASSERT_TRUE(vtest::WriteWav(m_peerTone, Tone(kPeerToneHz, 8000 * 60), 8000));
    }

    void TearDown() override {
        m_peer.Stop();
        m_phone.Stop();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }

    vtest::PhoneProcess::Options PhoneOptions() {
        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        o.headless = false;
        o.captureWav = m_phoneTone;
        o.environment = {m_xvfb.Environment()};
        return o;
    }

    // Starts the phone with its window and waits until the window shows the skin and the
    // account is registered.
    void StartPhone(const vtest::PhoneProcess::Options& o) {
        ASSERT_TRUE(m_phone.Start(o));
        m_window = 0;
        ASSERT_TRUE(vtest::WaitFor([&] { return (m_window = vtest::FindTopLevel(m_dpy, kTitle)) != 0; }, 60s))
            << m_phone.Log();
        vplat::HBITMAP background = vplat::LoadBitmap(kQspBitmapBackground);
        ASSERT_NE(background, nullptr);
        const TQspSettingRect b = m_skin.Rect("background");
        const TQspSettingRect whole{0, 0, b.width, b.height};
        std::unique_ptr<vplat::Bitmap> shown;
        const bool drawn = vtest::WaitFor(
            [&] {
                shown = vtest::Capture(m_dpy, m_window);
                return shown && vtest::Matching(*shown, *background, whole) > 0.6;
            },
            vtest::kScreenReaction);
        const double matching = shown ? vtest::Matching(*shown, *background, whole) : -1.0;
        vplat::DeleteObject(background);
        if (!drawn && shown) WritePicture(*shown, "window-call-not-drawn.png");
        ASSERT_TRUE(drawn) << matching << "\n" << m_phone.Log();
        if (o.shouldRegister) {
            ASSERT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << m_phone.Log() << m_kamailio.Log();
        }
    }

    void StartPeer() {
        vtest::BaresipPeer::Options b;
        b.user = kNumber;
        b.password = m_kamailio.Password(kNumber);
        b.registrar = m_kamailio.HostPort();
        b.sourceWav = m_peerTone;
        ASSERT_TRUE(m_peer.Start(b)) << m_peer.Error();
    }

    // baresip rings, is answered, and both ends report the call up.
    void PeerAnswers() {
        vtest::BaresipPeer::Event incoming;
        ASSERT_TRUE(m_peer.WaitEvent("CALL_INCOMING", 30s, &incoming))
            << m_peer.EventTrace() << m_phone.Log() << m_kamailio.Log();
        ASSERT_TRUE(m_peer.Answer()) << m_peer.EventTrace();
        ASSERT_TRUE(m_peer.WaitEvent("CALL_ESTABLISHED", 20s)) << m_peer.EventTrace() << m_phone.Log();
        ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 16 0", 20s)) << m_phone.Log();
    }

    // Waits (bounded) until what baresip has decoded grows by a second in a second and a half.
    bool PeerReceives() {
        return vtest::WaitFor(
            [&] {
                const double before = m_peer.AudioSeconds("rx");
                std::this_thread::sleep_for(1500ms);
                return before >= 0 && m_peer.AudioSeconds("rx") > before + 1.0;
            },
            20s, 10ms);
    }
    // Waits (bounded) until baresip's decoded time stands still.
    bool PeerStopsReceiving() {
        return vtest::WaitFor(
            [&] {
                const double before = m_peer.AudioSeconds("rx");
                std::this_thread::sleep_for(1000ms);
                return before >= 0 && m_peer.AudioSeconds("rx") < before + 0.05;
            },
            20s, 10ms);
    }

    // Keeps the call up (bounded) until baresip has sent and decoded `seconds` of it.
    bool TalkFor(double seconds) {
        return vtest::WaitFor(
            [&] { return m_peer.AudioSeconds("tx") >= seconds && m_peer.AudioSeconds("rx") >= seconds; }, 60s, 100ms);
    }

    // The hang-up key ends the call on both sides.
    void HangUpFromTheWindow() {
        vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[24].name));
        EXPECT_TRUE(m_peer.WaitEvent("CALL_CLOSED", 20s)) << m_peer.EventTrace() << m_phone.Log();
        EXPECT_TRUE(m_phone.WaitLog("line: NotifyLineHungUp 1", 20s)) << m_phone.Log();
    }

    // Stops the phone and checks its speaker played baresip's tone for at least `seconds`.
    void ExpectPhoneHeardThePeer(double seconds) {
        EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
        vtest::WavAudio heard;
        ASSERT_TRUE(vtest::ReadWav(m_phone.PlaybackWav(), &heard)) << m_phone.Log();
        EXPECT_GE(static_cast<double>(vtest::BlocksOfTone(heard.samples, kPeerToneHz)) * 0.02, seconds)
            << heard.samples.size() << " samples played";
    }

    // Waits until the rectangle of the window no longer shows what `before` shows there; the
    // capture then is in *after.
    bool WaitChange(const vplat::Bitmap& before, const TQspSettingRect& r, std::unique_ptr<vplat::Bitmap>* after) {
        return vtest::WaitFor(
            [&] {
                *after = vtest::Capture(m_dpy, m_window);
                return *after && vtest::Matching(**after, before, r) < 0.98;
            },
            vtest::kScreenReaction);
    }

    void WritePicture(const vplat::Bitmap& picture, const std::string& name) {
        std::string error;
        EXPECT_TRUE(vplat::WritePng(picture, vtest::PictureDir() + "/" + name, &error)) << error;
    }

    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::BuiltInSkin m_skin;
    vtest::TempDir m_dir;
    vtest::KamailioPeer m_kamailio;
    std::string m_phoneTone, m_peerTone;
    vtest::BaresipPeer m_peer;
    vtest::PhoneProcess m_phone;
    Window m_window = 0;
};

TEST_F(E2EWindowCall, TypedNumberAndEnterCallHoldAndResumeByTheLineKeyHangUpByItsKey) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneOptions()));
    std::unique_ptr<vplat::Bitmap> idle = vtest::Capture(m_dpy, m_window);
    ASSERT_NE(idle, nullptr);
    WritePicture(*idle, "window-call-idle.png");

    // The phone takes the keyboard when it shows (there is no window manager to give it); the
    // pointer rests on its display while the person types.
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(m_dpy, &focus, &revert);
            return focus == m_window;
        },
        vtest::kScreenReaction));
    const TQspSettingRect digits = m_skin.Rect("digits_text");
    vtest::PointAt(m_dpy, m_window, digits.x + digits.width / 2, digits.y + digits.height / 2);
    ASSERT_TRUE(vtest::TypeDigits(m_dpy, kNumber));
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    ASSERT_NO_FATAL_FAILURE(PeerAnswers());

    // Sound both ways: baresip decodes the phone's stream (the phone's speaker is checked at the end).
    EXPECT_TRUE(PeerReceives()) << m_peer.EventTrace() << m_phone.Log();

    // In a call the timer runs: its area no longer shows the idle phone's zero.
    const TQspSettingRect timer = m_skin.Rect("timer_text");
    std::unique_ptr<vplat::Bitmap> inCall;
    EXPECT_TRUE(WaitChange(*idle, timer, &inCall)) << m_phone.Log();
    ASSERT_NE(inCall, nullptr);
    WritePicture(*inCall, "window-call-in-call.png");

    // Deselecting the line holds the call.
    const TQspSettingRect line1 = m_skin.Rect(g_QspElementTable[12].name);
    vtest::Click(m_dpy, m_window, line1);
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 0 18 0", 20s)) << m_phone.Log() << m_kamailio.Log();
    EXPECT_TRUE(PeerStopsReceiving()) << m_phone.Log();
    // The line key shows the held state, not the connected one.
    std::unique_ptr<vplat::Bitmap> held;
    EXPECT_TRUE(WaitChange(*inCall, line1, &held)) << m_phone.Log();
    ASSERT_NE(held, nullptr);
    WritePicture(*held, "window-call-held.png");

    // Selecting it again resumes the call.
    vtest::Click(m_dpy, m_window, line1);
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            const std::string log = m_phone.Log();
            return log.rfind("line: NotifyLineState 1 0 16 0") > log.find("line: NotifyLineState 1 0 18 0");
        },
        vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_TRUE(PeerReceives()) << m_phone.Log();
    std::unique_ptr<vplat::Bitmap> resumed;
    EXPECT_TRUE(WaitChange(*held, line1, &resumed)) << m_phone.Log();

    EXPECT_TRUE(TalkFor(3.0)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(HangUpFromTheWindow());
    ExpectPhoneHeardThePeer(1.5);
}

TEST_F(E2EWindowCall, ClickedDigitsAndDialButtonCall) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneOptions()));
    for (const char* digit = kNumber; *digit != '\0'; ++digit)
        vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[*digit - '0'].name));
    vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[23].name));
    ASSERT_NO_FATAL_FAILURE(PeerAnswers());
    EXPECT_TRUE(PeerReceives()) << m_peer.EventTrace() << m_phone.Log();
    EXPECT_TRUE(TalkFor(4.0)) << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(HangUpFromTheWindow());
    ExpectPhoneHeardThePeer(1.5);
}

TEST_F(E2EWindowCall, DraggedWindowKeepsItsPlaceOverARestart) {
    auto o = PhoneOptions();
    o.shouldRegister = false;
    ASSERT_NO_FATAL_FAILURE(StartPhone(o));
    int x0 = 0, y0 = 0;
    ASSERT_TRUE(vtest::WindowOrigin(m_dpy, m_window, &x0, &y0));
    const TQspSettingRect drag = m_skin.Rect("drag_window");
    ASSERT_GT(drag.width, 0);
    // Kept on the 800 x 600 screen, where the phone would clamp it.
    const int dx = 150, dy = -std::min(y0, 40);
    vtest::Drag(m_dpy, m_window, drag.x + drag.width / 2, drag.y + drag.height / 2, dx, dy);
    int x = 0, y = 0;
    EXPECT_TRUE(
        vtest::WaitFor([&] { return vtest::WindowOrigin(m_dpy, m_window, &x, &y) && x == x0 + dx && y == y0 + dy; },
                       vtest::kScreenReaction))
        << "at " << x << "," << y << " from " << x0 << "," << y0 << "\n"
        << m_phone.Log();

    ASSERT_EQ(m_phone.Stop(), 0) << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::FindTopLevel(m_dpy, kTitle) == 0; }, vtest::kScreenReaction));
    ASSERT_NO_FATAL_FAILURE(StartPhone(o));
    ASSERT_TRUE(vtest::WindowOrigin(m_dpy, m_window, &x, &y));
    EXPECT_EQ(x, x0 + dx);
    EXPECT_EQ(y, y0 + dy);
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}

TEST_F(E2EWindowCall, NumberFromASecondStartIsDialledByTheRunningPhone) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneOptions()));
    std::string printed;
    // A start that handed its number to the running phone ends at once, with no phone of its own.
    EXPECT_EQ(m_phone.StartAgain({kNumber}, &printed), 255) << printed;
    ASSERT_NO_FATAL_FAILURE(PeerAnswers());
    EXPECT_TRUE(m_phone.LogContains(std::string("dial string from another start: ") + kNumber)) << m_phone.Log();
    EXPECT_NE(vtest::FindTopLevel(m_dpy, kTitle), 0u);
    ASSERT_NO_FATAL_FAILURE(HangUpFromTheWindow());
}

// A number another program put on the CLIPBOARD is pasted with Ctrl+V and called with Enter.
TEST_F(E2EWindowCall, ANumberPastedFromTheClipboardIsCalled) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    ASSERT_NO_FATAL_FAILURE(StartPhone(PhoneOptions()));
    std::unique_ptr<vplat::Bitmap> idle = vtest::Capture(m_dpy, m_window);
    ASSERT_NE(idle, nullptr);
    ClipboardOwner clipboard(m_xvfb.Name(), kNumber);
    ASSERT_TRUE(clipboard.Owned());
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, m_window); }, vtest::kScreenReaction))
        << m_phone.Log();
    const TQspSettingRect digits = m_skin.Rect("digits_text");
    vtest::PointAt(m_dpy, m_window, digits.x + digits.width / 2, digits.y + digits.height / 2);
    const KeyCode control = XKeysymToKeycode(m_dpy, XK_Control_L);
    XTestFakeKeyEvent(m_dpy, control, True, CurrentTime);
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_v}));
    XTestFakeKeyEvent(m_dpy, control, False, CurrentTime);
    XFlush(m_dpy);
    // The pasted digits show on the window before Enter calls them.
    const TQspSettingRect shown = m_skin.Rect("digits_text");
    std::unique_ptr<vplat::Bitmap> pasted;
    EXPECT_TRUE(WaitChange(*idle, shown, &pasted)) << m_phone.Log();
    if (pasted) WritePicture(*pasted, "window-call-pasted.png");
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_Return}));
    ASSERT_NO_FATAL_FAILURE(PeerAnswers());
    EXPECT_TRUE(PeerReceives()) << m_peer.EventTrace() << m_phone.Log();
    ASSERT_NO_FATAL_FAILURE(HangUpFromTheWindow());
}

// A clipboard far larger than any dial string (15 MiB of digits) pastes its first 65500 bytes:
// the window shows the end of what was taken, as it does for a short number.
TEST_F(E2EWindowCall, AHugePasteShowsTheDigitsItTook) {
    auto o = PhoneOptions();
    o.shouldRegister = false;
    ASSERT_NO_FATAL_FAILURE(StartPhone(o));
    std::unique_ptr<vplat::Bitmap> idle = vtest::Capture(m_dpy, m_window);
    ASSERT_NE(idle, nullptr);
    std::string huge(15u << 20, '0');
    for (size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<char>('0' + i % 10);
    ClipboardOwner clipboard(m_xvfb.Name(), std::move(huge));
    ASSERT_TRUE(clipboard.Owned());
    ASSERT_TRUE(vtest::WaitFor([&] { return vtest::HasFocus(m_dpy, m_window); }, vtest::kScreenReaction))
        << m_phone.Log();
    const KeyCode control = XKeysymToKeycode(m_dpy, XK_Control_L);
    XTestFakeKeyEvent(m_dpy, control, True, CurrentTime);
    ASSERT_TRUE(vtest::TypeKeys(m_dpy, {XK_v}));
    XTestFakeKeyEvent(m_dpy, control, False, CurrentTime);
    XFlush(m_dpy);
    std::unique_ptr<vplat::Bitmap> pasted;
    EXPECT_TRUE(WaitChange(*idle, m_skin.Rect("digits_text"), &pasted)) << m_phone.Log();
    if (pasted) WritePicture(*pasted, "window-call-huge-paste.png");
}

// With push-to-talk on, the phone sends its microphone only while the push-to-talk key (F12) is
// held, also while another program has the keyboard. baresip's own sending is the clock.
TEST_F(E2EWindowCall, PushToTalkSendsOnlyWhileTheKeyIsHeldWithAnotherWindowInFront) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    vtest::PhoneProcess::Options o = PhoneOptions();
    o.numbers = {{"settings:PushToTalk", 1}};
    ASSERT_NO_FATAL_FAILURE(StartPhone(o));
    for (const char* digit = kNumber; *digit != '\0'; ++digit)
        vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[*digit - '0'].name));
    vtest::Click(m_dpy, m_window, m_skin.Rect(g_QspElementTable[23].name));
    ASSERT_NO_FATAL_FAILURE(PeerAnswers());
    // Seconds of the phone's sound baresip decodes while it sends `seconds` of its own.
    auto heardWhileSending = [&](double seconds) {
        const double sent = m_peer.AudioSeconds("tx"), heard = std::max(0.0, m_peer.AudioSeconds("rx"));
        EXPECT_TRUE(vtest::WaitFor([&] { return m_peer.AudioSeconds("tx") >= sent + seconds; }, 30s, 100ms));
        return std::max(0.0, m_peer.AudioSeconds("rx")) - heard;
    };
    EXPECT_LT(heardWhileSending(2.0), 0.5) << m_phone.Log();

    // Another program's window takes the keyboard.
    const Window other = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 500, 400, 200, 100, 0, 0, 0xFFFFFF);
    XStoreName(m_dpy, other, "Another program");
    XMapRaised(m_dpy, other);
    XSync(m_dpy, False);
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            XSetInputFocus(m_dpy, other, RevertToParent, CurrentTime);
            XSync(m_dpy, False);
            return vtest::HasFocus(m_dpy, other);
        },
        20s));

    const KeyCode f12 = XKeysymToKeycode(m_dpy, XK_F12);
    XTestFakeKeyEvent(m_dpy, f12, True, CurrentTime);
    XFlush(m_dpy);
    EXPECT_GT(heardWhileSending(3.0), 2.0) << m_phone.Log();
    XTestFakeKeyEvent(m_dpy, f12, False, CurrentTime);
    XFlush(m_dpy);
    // One tick of 450 ms may pass before the release is seen.
    heardWhileSending(1.0);
    EXPECT_LT(heardWhileSending(2.0), 0.5) << m_phone.Log();
    EXPECT_TRUE(vtest::HasFocus(m_dpy, other));
    ASSERT_NO_FATAL_FAILURE(HangUpFromTheWindow());
    // What came while the key was held was the phone's microphone: its tone.
    EXPECT_GE(vtest::BlocksOfTone(m_peer.LastRecording("dec"), kPhoneToneHz), 75u);
}

}  // namespace
