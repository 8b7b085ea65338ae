// The real program with its window on a private X server and the fake USB handset plug-in listed
// in its read-only system store: the handset's hook and keypad make and end calls with baresip
// through kamailio, and an incoming call rings the handset. The handset is driven from here
// through the command file the fake plug-in reads on each tick of the module's timer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"
#include "e2e/PhoneProcess.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

const char* const kHandsetNumber = "123";

class E2EHandset : public ::testing::Test {
protected:
    void SetUp() override {
        if (vtest::FindProgram("kamailio").empty() || vtest::FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        if (vtest::FindProgram("Xvfb").empty())
            GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh test installs it)";
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        vtest::KamailioPeer::Options k;
        k.accounts.push_back({kHandsetNumber, "number-pw-1231"});
        ASSERT_TRUE(m_kamailio.Start(k)) << m_kamailio.Error();

        vtest::BaresipPeer::Options b;
        b.user = kHandsetNumber;
        b.password = m_kamailio.Password(kHandsetNumber);
        b.registrar = m_kamailio.HostPort();
        ASSERT_TRUE(m_far.Start(b)) << m_far.Error();

        // The system store lists an unusable handset first: the preferred name must pass it by.
        ASSERT_NO_FATAL_FAILURE(
            WriteSystemList({{"Other", "/nonexistent/other-handset.so"}, {"Fake", FAKE_USB_PHONE_PATH}}));
        std::ofstream(m_dir.File("commands")).flush();

        vtest::PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        o.headless = false;
        o.texts = {{"settings:PreferredUSBPhone", "fake"}};
        o.environment = {"DISPLAY=" + m_xvfb.Name(), "VANTRO_HKLM_FILE=" + m_dir.File("hklm"),
                         "VANTRO_FAKE_USB_PHONE_COMMANDS=" + m_dir.File("commands"),
                         "VANTRO_FAKE_USB_PHONE_TRACE=" + m_dir.File("trace")};
        ASSERT_TRUE(m_phone.Start(o));
        ASSERT_TRUE(m_phone.WaitLog("main window on the X11 display", 60s)) << m_phone.Log();
        ASSERT_TRUE(WaitTrace("Open", 60s)) << m_phone.Log();
        ASSERT_TRUE(m_kamailio.WaitRegistered("alice", 30s)) << m_phone.Log();
        EXPECT_FALSE(m_phone.LogContains("\"Other\"")) << m_phone.Log();
    }

    void TearDown() override {
        if (HasFatalFailure() || IsSkipped()) return;
        // A clean exit closes and releases the device before the library goes.
        EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
        const std::string trace = Trace();
        const size_t close = trace.find("\nClose\n"), release = trace.find("\nRelease\n");
        EXPECT_TRUE(close != std::string::npos && release != std::string::npos && close < release) << trace;
    }

    // What the program reads as HKEY_LOCAL_MACHINE; written here through the user-store API, as
    // the program itself may only read that store.
    void WriteSystemList(const std::vector<std::pair<std::string, std::string>>& phones) {
        const char* before = std::getenv("VANTRO_HKCU_FILE");
        const std::string saved = before != nullptr ? before : "";
        setenv("VANTRO_HKCU_FILE", m_dir.File("hklm").c_str(), 1);
        for (const auto& [name, path] : phones)
            EXPECT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, kQspUSBPhonesKey, name.c_str(), path.c_str()));
        if (before != nullptr) setenv("VANTRO_HKCU_FILE", saved.c_str(), 1);
        else unsetenv("VANTRO_HKCU_FILE");
    }

    // Hands the handset commands, one a line; it carries them out on its next tick.
    void Handset(const std::string& commands) {
        std::ofstream out(m_dir.File("commands"), std::ios::app);
        out << commands << std::flush;
    }
    std::string Trace() const { return "\n" + vtest::ReadFile(m_dir.File("trace")); }
    bool WaitTrace(const std::string& line, std::chrono::milliseconds deadline) const {
        return vtest::WaitFor([&] { return Trace().find("\n" + line + "\n") != std::string::npos; }, deadline);
    }
    std::string Logs() { return m_far.EventTrace() + "\n" + Trace() + "\n" + m_phone.Log(); }

    vtest::TempDir m_dir{vtest::TempDir::BesideProgram{}};
    vtest::XvfbSession m_xvfb;
    vtest::KamailioPeer m_kamailio;
    vtest::BaresipPeer m_far;
    vtest::PhoneProcess m_phone;
};

TEST_F(E2EHandset, OffHookTheKeypadDialsAndOnHookEndsTheCall) {
    // Lifted, the handset gets a line to dial on; the keys follow once it is there, as a person
    // waits for the dial tone ("#" pressed before would be taken as a digit).
    Handset("offhook\n");
    ASSERT_TRUE(m_phone.WaitLog("line: NotifyLineState 1 4294967295 1 0", 20s)) << Logs();
    // "#" dials at once (without it the number would go four seconds after the last key).
    Handset("key 1\nkey 2\nkey 3\nkey #\n");
    ASSERT_TRUE(m_far.WaitEvent("CALL_INCOMING", 30s)) << Logs();
    ASSERT_TRUE(m_far.Answer());
    ASSERT_TRUE(m_far.WaitEvent("CALL_ESTABLISHED", 20s)) << Logs();
    ASSERT_TRUE(m_phone.WaitLog(" 16 0\n", 20s)) << Logs();
    // Our own call never rings the handset.
    EXPECT_EQ(Trace().find("\nSetRing 1\n"), std::string::npos) << Trace();

    // Hanging up the handset puts the line aside, then ends the call once it stays down.
    Handset("onhook\n");
    EXPECT_TRUE(m_far.WaitEvent("CALL_CLOSED", 30s)) << Logs();
}

TEST_F(E2EHandset, AnIncomingCallRingsTheHandsetAndOffHookAnswersIt) {
    ASSERT_TRUE(m_far.Dial(m_kamailio.Aor("alice")));
    ASSERT_TRUE(WaitTrace("SetRing 1", 30s)) << Logs();
    Handset("offhook\n");
    ASSERT_TRUE(m_far.WaitEvent("CALL_ESTABLISHED", 30s)) << Logs();
    // Lifted, the handset stops ringing.
    EXPECT_TRUE(WaitTrace("SetRing 0", 10s)) << Logs();
    // The device's hang-up key ends the call as the window's hang-up button does.
    Handset("event 1002\n");
    EXPECT_TRUE(m_far.WaitEvent("CALL_CLOSED", 30s)) << Logs();
}

}  // namespace
