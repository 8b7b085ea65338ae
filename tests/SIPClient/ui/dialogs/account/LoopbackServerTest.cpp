// The custom login and provisioning dialogs against a loopback HTTP server, through the real HTTP
// calls module on a thread of its own (as its queue thread runs it); its answers come back to the
// dialogs' thread as posted steps, as the UI's proxy queues them.
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "AccountDialogsFixture.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "SIPClient/app/LocalHttpServer.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspHTTPCalls.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/services/http/CQspHTTPCalls.h"
#include "SIPClient/services/http/JpegFixtures.h"
#include "support/UnownedPeer.h"

namespace accounttest {
namespace {

// The notifications the dialogs hear, queued to the dialogs' thread.
class UIRelay : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    // The relay keeps only a pointer to the dialogs. Each notice below returns 0 at once and
    // passes the real call to the dialogs' thread through dialogtest::Then, so the dialogs never
    // run on the HTTP module's thread.
    explicit UIRelay(CQspAccountDialogs* dialogs) : m_dialogs(dialogs) {}
    int32_t NotifyProvisioningIniData(const char* data) override {
        // The text is copied here because the step runs later, after this call has returned. An
        // empty optional keeps a null (failed) answer apart from an empty one, so the dialogs
        // still receive nullptr.
        std::optional<std::string> copy;
        if (data != nullptr) copy = data;
        dialogtest::Then([this, copy] {
            // Stamped inside the step, on the dialogs' thread, just before the dialogs hear the
            // failure; the hold-off test measures from this moment.
            if (!copy) dataFailedAt = std::chrono::steady_clock::now();
            m_dialogs->NotifyProvisioningIniData(copy ? copy->c_str() : nullptr);
        });
        return 0;
    }
    int32_t NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) override {
        // The picture and pixel pointers pass through unchanged. What they point to goes to the
        // dialogs, which is why TearDown lets pending steps run before the end.
        dialogtest::Then([this, image, pixels] { m_dialogs->NotifyProvisioningSecurityJPG(image, pixels); });
        return 0;
    }
    int32_t NotifyProvisioningAccountCreated(const char* result, bool flag) override {
        std::optional<std::string> copy;
        if (result != nullptr) copy = result;
        dialogtest::Then(
            [this, copy, flag] { m_dialogs->NotifyProvisioningAccountCreated(copy ? copy->c_str() : nullptr, flag); });
        return 0;
    }
    int32_t NotifyCustomLoginFailed(uint32_t server) override {
        dialogtest::Then([this, server] { m_dialogs->NotifyCustomLoginFailed(server); });
        return 0;
    }
    // A default-constructed time point means no failed data has arrived yet; the last test waits
    // for this value to change.
    std::chrono::steady_clock::time_point dataFailedAt{};

private:
    CQspAccountDialogs* m_dialogs;
};

// The HTTP calls module's proxy: each call runs, in order, on the module's own thread.
class ThreadedHTTP : public vtest::Unowned<CLbIgnoringIQspHTTPCalls> {
public:
    // The real module sends its answers to ui (here the relay) and uses this object's timer. The
    // thread starts last, so the module, the lock and the queue all exist before Run can touch
    // them.
    explicit ThreadedHTTP(IQspSIPUI* ui) {
        m_http = new CQspHTTPCalls();
        m_http->InitMembers();
        m_http->SetPeers(ui);
        m_http->SetTimerService(&m_timer);
        m_thread = std::thread([this] { Run(); });
    }
    ~ThreadedHTTP() {
        // The thread is stopped before the retry timer is removed and the module released, so no
        // queued call can still be using either of them.
        Stop();
        // A non-zero id means a retry is still scheduled on this object's timer.
        if (m_http->GetRetryTimerId() != 0) m_timer.RemoveTimer(m_http->GetRetryTimerId());
        m_http->Unreference();
    }
    int32_t GetProvisioningIniData(const char* url) override {
        // Each argument is copied into a std::string before posting, because the caller's text may
        // be gone by the time the call runs; Copy turns null into an empty string.
        Post([this, u = Copy(url)] { m_http->GetProvisioningIniData(u.c_str()); });
        return 0;
    }
    int32_t GetProvisioningSecurityJPG(const char* url) override {
        Post([this, u = Copy(url)] { m_http->GetProvisioningSecurityJPG(u.c_str()); });
        return 0;
    }
    int32_t CreateProvisioningAccount(const char* url, const char* securityId, const char* fullName, const char* email,
                                      const char* countryId, const char* password) override {
        // Each of the six texts is copied under its own name, and the call keeps the interface's
        // argument order.
        Post([=, this, a = Copy(url), b = Copy(securityId), c = Copy(fullName), d = Copy(email), e = Copy(countryId),
              f = Copy(password)] {
            m_http->CreateProvisioningAccount(a.c_str(), b.c_str(), c.c_str(), d.c_str(), e.c_str(), f.c_str());
        });
        return 0;
    }
    int32_t LoadCustomLoginSettings(uint32_t index, const char* displayName, const char* userName,
                                    const char* authorizationUserName, const char* password) override {
        // The index is captured by value through the default capture; the texts are copied as
        // above.
        Post([=, this, a = Copy(displayName), b = Copy(userName), c = Copy(authorizationUserName), d = Copy(password)] {
            m_http->LoadCustomLoginSettings(index, a.c_str(), b.c_str(), c.c_str(), d.c_str());
        });
        return 0;
    }

    // Ends the module's thread after the calls queued so far.
    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The flag is set under the lock, so Run's wait predicate cannot miss it between its
            // check and its sleep.
            m_stop = true;
        }
        m_wake.notify_one();
        // Join returns only after Run has emptied the queue. A second Stop, such as the
        // destructor's after TearDown, finds the thread already joined and only sets the flag.
        if (m_thread.joinable()) m_thread.join();
    }

private:
    // Null becomes an empty string, so c_str() on the module's thread always points at a valid
    // buffer.
    static std::string Copy(const char* text) { return text ? text : ""; }
    void Post(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Calls run first in, first out, in the order the dialogs made them.
            m_calls.push_back(std::move(call));
        }
        m_wake.notify_one();
    }
    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            // The predicate guards against spurious wake-ups; the thread sleeps until a call is
            // queued or a stop is asked for.
            m_wake.wait(lock, [this] { return m_stop || !m_calls.empty(); });
            // A stop with calls still queued keeps looping, so every posted call runs before the
            // thread ends.
            if (m_calls.empty()) return;  // stopping, with nothing left to run
            std::function<void()> call = std::move(m_calls.front());
            m_calls.pop_front();
            // The lock is released while the call runs, so Post from the dialogs' thread does not
            // wait on a slow HTTP exchange.
            lock.unlock();
            call();
            lock.lock();
        }
    }

    CLbTimer m_timer;
    CQspHTTPCalls* m_http = nullptr;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
    bool m_stop = false;
    std::thread m_thread;
};

struct Request {
    std::string method, target, body;
};
// Splits a raw request such as "POST /login HTTP/1.1\r\nHost: x\r\n\r\nUsername=alice" into method
// "POST", target "/login" and body "Username=alice". Without the blank line that ends the headers,
// the body stays empty.
Request Parse(const std::string& raw) {
    Request r;
    r.method = raw.substr(0, raw.find(' '));
    const size_t start = raw.find(' ') + 1;
    // The target runs from after the first space up to the next space, so the protocol name is
    // left out.
    r.target = raw.substr(start, raw.find(' ', start) - start);
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    return r;
}

class LoopbackServerTest : public AccountDialogsTest {
protected:
    void SetUp() override {
        AccountDialogsTest::SetUp();
        // The fixture's host now talks to the threaded real module instead of the recording one;
        // TearDown puts the recording one back before the base fixture ends.
        m_host.http = &m_threaded;
    }
    void TearDown() override {
        // Answers still on their way are heard (and what they hand over freed) before the end.
        m_threaded.Stop();
        MSG m;
        while (PeekMessage(&m, 0, 0, true)) DispatchMessage(&m);
        m_host.http = &m_http;
        AccountDialogsTest::TearDown();
    }
    std::vector<Request> Requests() {
        std::vector<Request> out;
        for (const std::string& raw : m_server.Requests()) out.push_back(Parse(raw));
        return out;
    }
    void TypeLogin() {
        // Queued as a step, so it runs inside the dialog loop once RequestCustomLoginDialog has
        // opened the window. The space in the password checks its percent-encoding in the body.
        dialogtest::Then([this] {
            const HWND d = m_dialogs.GetCustomLoginWindow();
            Type(d, 1039, "alice");
            Type(d, 1045, "pa ss");
            Click(d, IDOK);
        });
    }

    // Declared in this order so the relay can reach the dialogs and the threaded module can reach
    // the relay. Members are destroyed in reverse order, so the module's thread stops before the
    // relay and the server go.
    LocalHttpServer m_server;
    UIRelay m_relay{&m_dialogs};
    ThreadedHTTP m_threaded{&m_relay};
};

TEST_F(LoopbackServerTest, ASuccessfulLoginClosesTheDialogAndAppliesTheAccount) {
    // The answer carries a success flag and one memory setting, which the test later reads back.
    m_server.Set("/login", {200, "Success=1\r\n[general]\r\nmemory:string:Domain=loop.example\r\n"});
    // The configured URL carries a query, yet the test expects the request target to be the bare
    // path.
    Settings("[custom_login]\nServer=" + m_server.Url("/login?brand=7") + "\n");
    m_dialogs.LoadSettings();
    TypeLogin();
    m_dialogs.RequestCustomLoginDialog();
    // RequestCustomLoginDialog returns when the modal loop ends; a zero window means the dialog
    // closed itself after the answer.
    EXPECT_EQ(m_dialogs.GetCustomLoginWindow(), 0u);
    EXPECT_TRUE(m_host.Saw("runminimised"));
    EXPECT_EQ(MemoryValue("general:Domain"), "loop.example");
    // Requests() parses the raw requests again on each call, so the copy on the next line reads
    // the same single request.
    ASSERT_EQ(Requests().size(), 1u);
    const Request r = Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/login");  // the password travels in the body only
    EXPECT_NE(r.body.find("&Username=alice"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("&Password=pa%20ss"), std::string::npos) << r.body;
    EXPECT_TRUE(Messages().empty());
}

TEST_F(LoopbackServerTest, AFailedServerMovesToTheNextThenTheFailureIsShown) {
    // Both servers fail, with different status codes, so the login has to try each one in its
    // configured order.
    m_server.Set("/one", {500, "down"});
    m_server.Set("/two", {503, "down too"});
    Settings(
        "[custom_login]\nServer=" + m_server.Url("/one") + "\nServer2=" + m_server.Url("/two") +
        "\nFailedLoginText=\"Failed to load settings from server\"\nFailedLoginCaption=\"Failed to load settings\"\n");
    m_dialogs.LoadSettings();
    TypeLogin();
    m_dialogs.RequestCustomLoginDialog();
    std::vector<std::string> targets;
    for (const Request& r : Requests()) targets.push_back(r.target);
    // The first server is asked once and then the second; no further attempt follows the second
    // failure.
    EXPECT_EQ(targets, (std::vector<std::string>{"/one", "/two"}));
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "Failed to load settings from server");
    EXPECT_EQ(Messages()[0].caption, "Failed to load settings");
    // After the last failure, the dialogs no longer wait for a server.
    EXPECT_FALSE(m_dialogs.IsWaitingForServer());
}

TEST_F(LoopbackServerTest, APlainHttpLoginOffThisMachineIsRefusedBeforeAnythingIsSent) {
    // "127.1" reaches this server when asked, but is no loopback name by the rules.
    const std::string port = m_server.Url("").substr(std::string("http://127.0.0.1:").size());
    m_server.Set("/login", {200, "Success=1\r\n"});
    Settings("[custom_login]\nServer=http://127.1:" + port + "/login\nServer2=http://127.1:" + port + "/login\n");
    m_dialogs.LoadSettings();
    TypeLogin();
    m_dialogs.RequestCustomLoginDialog();
    // The server saw nothing, because the address is refused before any request is made.
    EXPECT_TRUE(m_server.Requests().empty());
    ASSERT_EQ(Messages().size(), 1u);
    // Only a paragraph break is looked for in the message text, not its wording.
    EXPECT_NE(Messages()[0].text.find("\n\n"), std::string::npos) << Messages()[0].text;
}

TEST_F(LoopbackServerTest, ProvisioningShowsCountriesAndPictureAndCreatesTheAccount) {
    vtest::JpegOptions options;
    options.width = 120;
    options.height = 30;
    // A 120 by 30 picture, so the bitmap the dialog shows can be compared by size.
    const std::vector<uint8_t> jpeg = vtest::EncodeJpeg(options);
    m_server.Set("/prov", {200,
                           "Success=1\r\n[provisioning]\r\n"
                           "memory:string:CountryName1=Austria\r\nmemory:string:CountryCode1=43\r\n"
                           "memory:string:CountryName2=Belgium\r\nmemory:string:CountryCode2=32\r\n"
                           "memory:dword:DefaultCountry=32\r\n"});
    // The picture's bytes are served unchanged as the body.
    m_server.Set("/pic.jpg", {200, std::string(jpeg.begin(), jpeg.end())});
    // The creation answer also carries a registry command under USBPhones, which the test expects
    // to be dropped.
    m_server.Set("/create", {200,
                             "Success=1\r\nWelcomeWebURL=https://example.com/welcome\r\n"
                             "[general]\r\nregistry:string:Domain=sip.loop.example\r\n"
                             "[USBPhones]\r\nregistry:string:Evil=/tmp/evil.so\r\n"});
    Settings("[provisioning]\nProvisioningURL=" + m_server.Url("/prov") +
             "\nSecurityJPGURL=" + m_server.Url("/pic.jpg") + "\nCreateAccountURL=" + m_server.Url("/create") + "\n");
    // NAT is made known before the dialog opens, since the form stays disabled until it is known.
    m_dialogs.NotifyNATModeFound(1);
    int32_t pictureWidth = 0, pictureHeight = 0;
    std::vector<std::string> countries;
    // The step runs once the provisioning dialog reports it is ready; the checks below show the
    // picture and the countries were in place by then.
    WhenReady([this] { return m_dialogs.Provisioning().IsReady(); },
              [&] {
                  const HWND d = m_dialogs.GetProvisioningWindow();
                  // The image shown in control 1031 is read back; a null handle leaves both sizes
                  // at 0, and the size checks then fail.
                  auto* shown = reinterpret_cast<HBITMAP>(SendDlgItemMessage(d, 1031, STM_GETIMAGE, IMAGE_BITMAP, 0));
                  if (shown) {
                      pictureWidth = shown->Width();
                      pictureHeight = shown->Height();
                  }
                  // The combo's count is asked for again on each round, and each entry's text is
                  // read into a zeroed 64-byte buffer.
                  for (intptr_t i = 0; i < SendDlgItemMessage(d, 1029, CB_GETCOUNT, 0, 0); ++i) {
                      char text[64] = {};
                      SendDlgItemMessage(d, 1029, CB_GETLBTEXT, static_cast<uintptr_t>(i),
                                         reinterpret_cast<intptr_t>(text));
                      countries.push_back(text);
                  }
                  Type(d, 1018, "X7Q");
                  // "Smith, John" is expected to come out as FirstName John and LastName Smith in
                  // the request body.
                  Type(d, 1032, "Smith, John");
                  Type(d, 1015, "john@example.com");
                  Type(d, 1016, "pw1");
                  Type(d, 1017, "pw1");
                  Click(d, IDOK);
              });
    m_dialogs.RequestProvisioningDialog();
    EXPECT_EQ(pictureWidth, 120);
    EXPECT_EQ(pictureHeight, 30);
    EXPECT_EQ(countries, (std::vector<std::string>{"Austria", "Belgium"}));
    std::vector<Request> requests = Requests();
    // Three requests in all: the data, the picture and the account. The third one is the account
    // request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].target, "/create");
    // Each field is looked for with its leading ampersand, so a match cannot sit inside the tail
    // of another field's name.
    for (const char* field :
         {"&SecurityID=X7Q", "&FirstName=John", "&LastName=Smith", "&CountryID=32", "&Password=pw1"})
        EXPECT_NE(requests[2].body.find(field), std::string::npos) << field << " in " << requests[2].body;
    EXPECT_EQ(m_dialogs.GetProvisioningWindow(), 0u);
    EXPECT_EQ(RegistryValue("general:Domain"), "sip.loop.example");
    EXPECT_EQ(RegistryValue("USBPhones:Evil"), "<none>");
    EXPECT_EQ(Opened(), std::vector<std::string>{"https://example.com/welcome"});
    // Only the reload events are kept, in the order they were seen: reload4 comes before reload3.
    EXPECT_EQ(m_host.Only({"reload0", "reload1", "reload2", "reload3", "reload4"}),
              (std::vector<std::string>{"reload0", "reload1", "reload2", "reload4", "reload3"}));
    EXPECT_EQ(m_host.Only({"messages"}).size(), 2u);  // the data and the answer
}

TEST_F(LoopbackServerTest, FailedDataNeverHoldsTheDialogUpAndTheNextOpeningAsksAfterThePause) {
    // The data request fails with status 500, so the dialogs receive a null answer through the
    // relay.
    m_server.Set("/prov", {500, "down"});
    Settings("[provisioning]\nProvisioningURL=" + m_server.Url("/prov") + "\n");
    // The value stays at -1 if the step never runs, which the first check below catches.
    std::chrono::milliseconds answeredWithin{-1};
    WhenReady([this] { return m_relay.dataFailedAt != std::chrono::steady_clock::time_point{}; },
              [&] {
                  // The failure was handled; the very next step of the loop runs at once.
                  dialogtest::Then([&] {
                      // Measured from the stamp the relay set just before the failure was
                      // delivered. A value below kFailedDataHoldOffMs shows the failure did not
                      // hold the loop for the pause.
                      answeredWithin = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - m_relay.dataFailedAt);
                      RepaintControl(GetDlgItem(m_dialogs.GetProvisioningWindow(), 1032));
                      EndDialog(m_dialogs.GetProvisioningWindow(), IDCANCEL);
                  });
              });
    m_dialogs.RequestProvisioningDialog();
    EXPECT_GE(answeredWithin.count(), 0);
    EXPECT_LT(answeredWithin.count(), static_cast<long>(CQspProvisioningDialog::kFailedDataHoldOffMs));
    // Only one request reached the server during the first opening.
    EXPECT_EQ(m_server.Requests().size(), 1u);

    // Opened again within the pause: the retry waits for the pause's timer, then asks.
    m_host.settingsLastOpened = 0;
    // The server now answers with success, so the retry brings data.
    m_server.Set("/prov", {200, "Success=1\r\n"});
    size_t requestsAtOpening = 0;
    // Queued before the opening, so it runs as the first step of the second dialog's loop. Finding
    // 1 request there shows nothing was asked for at the opening itself.
    dialogtest::Then([&] { requestsAtOpening = m_server.Requests().size(); });
    WhenReady([this] { return m_dialogs.Provisioning().IsDataReceived(); },
              [this] { EndDialog(m_dialogs.GetProvisioningWindow(), IDCANCEL); });
    m_dialogs.RequestProvisioningDialog();
    EXPECT_EQ(requestsAtOpening, 1u);
    // The second request arrived only after the pause's timer, making 2 in all.
    EXPECT_EQ(m_server.Requests().size(), 2u);
    EXPECT_TRUE(m_dialogs.Provisioning().IsDataReceived());
}

}  // namespace
}  // namespace accounttest
