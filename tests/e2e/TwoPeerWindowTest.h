#pragma once
// A window test with two other phones: the real program on a private X server, kamailio as
// registrar and proxy with the two peers' accounts, and two baresips started on demand. The
// test starts the phone itself; teardown stops the peers and the phone and closes the display.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "support/BaresipPeer.h"
#include "support/KamailioPeer.h"
#include "support/XvfbSession.h"

namespace vtest {

class TwoPeerWindowTest : public ::testing::Test {
protected:
    // The accounts kamailio knows, the peers' among them.
    explicit TwoPeerWindowTest(std::vector<SipAccount> accounts) : m_accounts(std::move(accounts)) {}

    void SetUp() override {
        if (!XvfbInstalled()) GTEST_SKIP() << kXvfbMissing;
        if (FindProgram("kamailio").empty() || FindProgram("baresip").empty())
            GTEST_SKIP() << "kamailio or baresip is not installed";
        ASSERT_TRUE(m_xvfb.Start(800, 700)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
        KamailioPeer::Options k;
        k.accounts.insert(k.accounts.end(), m_accounts.begin(), m_accounts.end());
        ASSERT_TRUE(m_kamailio.Start(k)) << m_kamailio.Error();
    }

    void TearDown() override {
        m_caller.Stop();
        m_answerer.Stop();
        m_phone.Stop();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }

    void StartPeer(BaresipPeer* peer, const char* user, const std::string& sourceWav = {}) {
        BaresipPeer::Options b;
        b.user = user;
        b.sourceWav = sourceWav;
        b.password = m_kamailio.Password(user);
        b.registrar = m_kamailio.HostPort();
        ASSERT_TRUE(peer->Start(b)) << peer->Error();
    }

    // The two peers registered, then the phone started on the display as alice: its window
    // found and its registration at kamailio seen.
    void StartPeersAndPhone(const char* answerer, const char* caller) {
        ASSERT_NO_FATAL_FAILURE(StartPeer(&m_answerer, answerer));
        ASSERT_NO_FATAL_FAILURE(StartPeer(&m_caller, caller, m_callerWav));
        ASSERT_TRUE(m_caller.WaitRegistered(std::chrono::seconds(30))) << m_caller.EventTrace();
        PhoneProcess::Options o;
        o.user = "alice";
        o.password = m_kamailio.Password("alice");
        o.registrar = m_kamailio.HostPort();
        o.headless = false;
        o.captureWav = m_phoneWav;
        o.environment = {m_xvfb.Environment()};
        ASSERT_TRUE(m_phone.Start(o));
        ASSERT_TRUE(
            WaitFor([&] { return (m_window = FindTopLevel(m_dpy, kPhoneTitle)) != 0; }, std::chrono::seconds(60)))
            << m_phone.Log();
        ASSERT_TRUE(m_kamailio.WaitRegistered("alice", std::chrono::seconds(30))) << m_phone.Log() << m_kamailio.Log();
    }

    std::vector<SipAccount> m_accounts;
    XErrorsIgnored m_ignoreGoneWindows;
    XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    BuiltInSkin m_skin;
    KamailioPeer m_kamailio;
    BaresipPeer m_answerer, m_caller;
    std::string m_callerWav;  // what the caller says in its calls; empty: silence
    std::string m_phoneWav;   // what the phone's microphone hears; empty: silence
    PhoneProcess m_phone;
    Window m_window = 0;
};

}  // namespace vtest
