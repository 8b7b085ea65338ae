// The HTTP calls module driven on the test's thread, as its queue thread would run it, against a
// loopback HTTP server that records each request; a recording UI hears the answers and a
// recording opener the pages opened.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/LocalHttpServer.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/services/http/CQspHTTPCalls.h"
#include "SIPClient/app/http/CQspPixelBlock.h"
#include "SIPClient/services/http/JpegFixtures.h"
#include "SIPClient/sip/RecordingPeers.h"
#include "platform/Shell.h"

namespace {

// Runs CQspHTTPCalls synchronously on the test thread against a LocalHttpServer, whose recorded
// raw requests are parsed back into method, target and body. The fixture swaps in a URL opener
// that only records the pages it is asked to open. The module and the CLbTimer read the same fake
// clock, so retry hold-offs and timer due times move only when a test changes g_now. Each test
// loads INI text into the settings, calls one module method, then checks both what reached the
// server and what the recording UI heard. TearDown removes any retry timer still pending before
// releasing the module, then restores the previous opener.
uint64_t g_now = 1000000;
// Module and timer both read this value, so elapsed time is exactly what a test adds to g_now;
// checks use it relative to its current value, so whatever an earlier test left in it does not
// matter.
uint64_t FakeClock() { return g_now; }

// Keeps the security image the module hands over (the UI owns it).
class RecordingUI : public vtest::RecordingIQspSIPUI {
public:
    // Takes ownership of the pixel block by wrapping it in a unique_ptr, so a null image shows up
    // as a null entry; records whether a pixel buffer came along, frees that buffer, and logs the
    // call with whether an image was present.
    int32_t NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) override {
        images.emplace_back(static_cast<CQspPixelBlock*>(const_cast<void*>(image)));
        pixelBuffers.push_back(pixels != nullptr);
        LbHeapFree(&pixels);
        return log.Record("NotifyProvisioningSecurityJPG", image != nullptr);
    }
    // Freed with the UI when the fixture is destroyed; a null entry is the answer for bytes that
    // did not decode.
    std::vector<std::unique_ptr<CQspPixelBlock>> images;
    std::vector<bool> pixelBuffers;
};

struct Request {
    std::string method, target, body;
};

// Splits a raw request at its first two spaces and its blank line: "POST /create
// HTTP/1.1\r\n...\r\n\r\n&a=1" gives method POST, target /create and body "&a=1"; without a blank
// line the body stays empty.
Request Parse(const std::string& raw) {
    Request r;
    r.method = raw.substr(0, raw.find(' '));
    const size_t start = raw.find(' ') + 1;
    r.target = raw.substr(start, raw.find(' ', start) - start);
    const size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    return r;
}

class HTTPCalls : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The previous opener is kept so TearDown can put it back; the recorder reports every open
        // as successful and takes m_openedLock, as Opened() does.
        m_previousOpener = vplat::SetURLOpener([this](const std::string& url, std::string*) {
            std::lock_guard<std::mutex> guard(m_openedLock);
            m_opened.push_back(url);
            return true;
        });
        m_http = new CQspHTTPCalls();
        m_http->InitMembers();
        m_http->SetPeers(&m_ui);
        // The module's clock and the timer service's clock are the same function, so a retry's due
        // time can be compared directly with g_now.
        m_http->SetClock(&FakeClock);
        m_http->SetTimerService(&m_timer);
    }
    void TearDown() override {
        // A deferred retry left pending by a test is removed from m_timer before Unreference
        // releases the module.
        if (m_http->GetRetryTimerId() != 0) m_timer.RemoveTimer(m_http->GetRetryTimerId());
        m_http->Unreference();
        vplat::SetURLOpener(m_previousOpener);
        SettingsFixture::TearDown();
    }

    void Settings(const std::string& text) { Load(text.c_str()); }
    std::vector<Request> Requests() {
        std::vector<Request> out;
        for (const std::string& raw : m_server.Requests()) out.push_back(Parse(raw));
        return out;
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> guard(m_openedLock);
        return m_opened;
    }
    // Recorded calls of the given name, each rendered as the call's text, such as
    // "NotifyBalanceUpdated(Balance=12.50\r\n)".
    std::vector<std::string> UI(const char* name) { return m_ui.log.Texts(name); }

    LocalHttpServer m_server;
    RecordingUI m_ui;
    CLbTimer m_timer{&FakeClock};
    CQspHTTPCalls* m_http = nullptr;
    vplat::URLOpener m_previousOpener;
    std::mutex m_openedLock;
    std::vector<std::string> m_opened;
};

TEST_F(HTTPCalls, MessageCheckExpandsItsURLAndHandsTheReplyOn) {
    m_server.Set("/messages", {200, "[messages]\r\nCount=2\r\n"});
    Settings("[message_window_settings]\nCheckForMessagesURL=" + m_server.Url("/messages?nat=$NAT$") + "\n");
    // The first report sets the NAT value to 5; the second, made while discovery is in progress,
    // leaves it, so $NAT$ expands to 5 rather than 9.
    m_http->NotifyNATMode(false, 5);
    m_http->NotifyNATMode(true, 9);  // a discovery in progress changes nothing
    m_http->CheckForMessages();
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].method, "GET");
    EXPECT_EQ(Requests()[0].target, "/messages?nat=5");
    EXPECT_EQ(UI("NotifyMessagesAvailable"),
              std::vector<std::string>{"NotifyMessagesAvailable([messages]\r\nCount=2\r\n,0)"});

    // A failed check stays silent.
    m_server.Set("/messages", {500, "no"});
    // A 500 reply gives no notification, so the count stays at the one from the first check.
    m_http->CheckForMessages();
    EXPECT_EQ(UI("NotifyMessagesAvailable").size(), 1u);
}

TEST_F(HTTPCalls, AccountFormIsPostedInOrderAfterTheURLQuery) {
    m_server.Set("/create", {200, "Success=1\r\n"});
    m_http->NotifyNATMode(false, 3);
    // The URL's query moves to the front of the body and the target loses it; "Smith, John" splits
    // into FirstName John and LastName Smith; reserved characters are escaped in lowercase hex, so
    // "p&w+d=1" becomes p%26w%2bd%3d1; NAT=3 comes from the report above.
    m_http->CreateProvisioningAccount(m_server.Url("/create?brand=3").c_str(), "S1", "Smith, John", "j@x.example", "44",
                                      "p&w+d=1");
    ASSERT_EQ(Requests().size(), 1u);
    const Request r = Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/create");
    EXPECT_EQ(r.body,
              "&brand=3&SecurityID=S1&FirstName=John&LastName=Smith&FirstNameLastName=Smith%2c%20John"
              "&Email=j%40x.example&Address=&CountryID=44&Password=p%26w%2bd%3d1&NAT=3");
    EXPECT_EQ(UI("NotifyProvisioningAccountCreated"),
              std::vector<std::string>{"NotifyProvisioningAccountCreated(Success=1\r\n,1)"});
}

TEST_F(HTTPCalls, AccountFormByGetCarriesNoPassword) {
    m_server.Set("/create", {200, "Success=1\r\n"});
    // With ProvisioningPOST=0 the fields are appended to the URL query instead; "John Smith"
    // splits at the space, and NAT is 0 since no mode was reported.
    Settings("[provisioning]\nProvisioningPOST=0\n");
    m_http->CreateProvisioningAccount(m_server.Url("/create?brand=3").c_str(), "S1", "John Smith", "e", "1", "");
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].method, "GET");
    EXPECT_EQ(Requests()[0].target,
              "/create?brand=3&SecurityID=S1&FirstName=John&LastName=Smith&FirstNameLastName=John%20Smith&Email=e"
              "&Address=&CountryID=1&Password=&NAT=0");

    // With a password the GET form is refused, and the UI is told why.
    m_http->CreateProvisioningAccount(m_server.Url("/create?brand=3").c_str(), "S1", "John Smith", "e", "1", "secret");
    // The password call makes no request, so the count stays at one; the refusal still answers the
    // UI with Success=0 and a Failure text and adds one diagnostic.
    EXPECT_EQ(Requests().size(), 1u);
    const std::vector<std::string> answers = m_ui.log.Last("NotifyProvisioningAccountCreated");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].find("Success=0"), std::string::npos);
    EXPECT_NE(answers[0].find("Failure="), std::string::npos);
    EXPECT_EQ(m_ui.log.Count("NotifyAddDiagnosticInformation"), 1);
}

TEST_F(HTTPCalls, PasswordToAPlainHttpHostIsRefusedWithoutAConnection) {
    // "127.1" reaches this server when a request is made, but is no loopback name by the rules.
    const std::string port = m_server.Url("").substr(std::string("http://127.0.0.1:").size());
    const std::string url = "http://127.1:" + port + "/create";
    m_server.Set("/create", {200, "Success=1\r\n"});
    m_server.Set("/balance", {200, "Balance=1\r\n"});
    m_server.Set("/login", {200, "Success=1\r\n"});
    Settings("[balance_text]\nhref=http://127.1:" + port + "/balance\n[custom_login]\nServer=http://127.1:" + port +
             "/login\n");
    m_http->CreateProvisioningAccount(url.c_str(), "S", "N", "E", "1", "secret");
    m_http->UpdateBalance("alice", "secret");
    m_http->LoadCustomLoginSettings(1, "Alice", "alice", "alice", "secret");
    // Each of the three calls carries a password to a host not taken as loopback, so none
    // connects; each adds one diagnostic and answers through its own failure path, while the
    // balance update stays silent.
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(m_ui.log.Count("NotifyAddDiagnosticInformation"), 3);
    EXPECT_EQ(UI("NotifyCustomLoginFailed"), std::vector<std::string>{"NotifyCustomLoginFailed(1)"});
    EXPECT_EQ(m_ui.log.Count("NotifyBalanceUpdated"), 0);
    EXPECT_EQ(m_ui.log.Count("NotifyProvisioningAccountCreated"), 1);
}

TEST_F(HTTPCalls, CustomLoginReadsTheServerKeyOfItsIndex) {
    m_server.Set("/one", {200, "Success=1\r\nFrom=1\r\n"});
    m_server.Set("/two", {200, "Success=1\r\nFrom=2\r\n"});
    Settings("[custom_login]\nServer=" + m_server.Url("/one?v=1") + "\nServer2=" + m_server.Url("/two") +
             "\nConnectionTimeoutMilliseconds=5000\n");
    // Index 1 reads Server and index N reads ServerN; a missing key fails without a request.
    struct Case {
        uint32_t index;
        const char* target;
        const char* answer;
    } cases[] = {
        {1, "/one", "NotifyProvisioningAccountCreated(Success=1\r\nFrom=1\r\n,1)"},
        {2, "/two", "NotifyProvisioningAccountCreated(Success=1\r\nFrom=2\r\n,1)"},
        {3, nullptr, "NotifyCustomLoginFailed(3)"},  // no Server3: fails at once
    };
    for (const Case& c : cases) {
        const size_t before = m_server.Requests().size();
        m_ui.log.Clear();
        m_http->LoadCustomLoginSettings(c.index, "Al Ice", "alice", "auth", "pw");
        // Each index yields exactly one UI call, whether the account answer or the failure.
        ASSERT_EQ(m_ui.log.calls.size(), 1u) << c.index;
        EXPECT_EQ(m_ui.log.calls[0].Text(), c.answer);
        if (c.target == nullptr) {
            EXPECT_EQ(m_server.Requests().size(), before);
            continue;
        }
        ASSERT_EQ(m_server.Requests().size(), before + 1);
        const Request r = Requests().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, c.target);
        const std::string form = "&DisplayName=Al%20Ice&Username=alice&AuthorizationUser=auth&Password=pw&NAT=0";
        // Only Server carries a query, and its "?v=1" becomes the body's leading "&v=1" ahead of
        // the login fields.
        EXPECT_EQ(r.body, c.index == 1 ? "&v=1" + form : form);
    }
    // A server that fails asks the UI for the next one.
    m_server.Set("/two", {503, "busy"});
    m_ui.log.Clear();
    // A 503 from Server2 is reported as NotifyCustomLoginFailed(2), naming the index that failed.
    m_http->LoadCustomLoginSettings(2, "A", "a", "a", "p");
    EXPECT_EQ(UI("NotifyCustomLoginFailed"), std::vector<std::string>{"NotifyCustomLoginFailed(2)"});
}

TEST_F(HTTPCalls, BalanceReplyReachesTheUI) {
    m_server.Set("/balance", {200, "Balance=12.50\r\n"});
    m_http->UpdateBalance("alice", "pw");
    EXPECT_TRUE(m_server.Requests().empty());  // no balance address: nothing
    Settings("[balance_text]\nhref=" + m_server.Url("/balance?c=EUR") + "\n");
    m_http->UpdateBalance("alice", "pw");
    ASSERT_EQ(Requests().size(), 1u);
    // The href's query leads the body, and the credentials follow it.
    EXPECT_EQ(Requests()[0].body, "&c=EUR&Username=alice&Password=pw");
    EXPECT_EQ(UI("NotifyBalanceUpdated"), std::vector<std::string>{"NotifyBalanceUpdated(Balance=12.50\r\n)"});
}

TEST_F(HTTPCalls, SessionIdIsPutIntoTheOpenedPage) {
    struct Case {
        const char* sessionReply;  // null: no session address configured; "" a failing server
        const char* page;
        const char* opened;
    } cases[] = {
        {nullptr, "https://web.example/a?s=$sessionID$", "https://web.example/a?s=$sessionID$"},
        {"SessionID=abc123\r\n", "https://web.example/a?s=$sessionID$&t=$sessionid$",
         "https://web.example/a?s=abc123&t=abc123"},
        {"Other=1\r\n", "https://web.example/a?s=$sessionID$", "https://web.example/a?s="},
        {"", "https://web.example/a?s=$sessionID$", "https://web.example/a?s=$sessionID$"},
    };
    // Each case reloads the settings: an empty ObtainSessionIDURL leaves the page untouched, a
    // SessionID reply fills both spellings of the placeholder, a reply without SessionID fills it
    // with nothing, and a failing server leaves the placeholder as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        m_opened.clear();
        if (c.sessionReply == nullptr) {
            Settings("[custom_login]\nObtainSessionIDURL=\n");
        } else {
            Settings("[custom_login]\nObtainSessionIDURL=" + m_server.Url("/session?k=1") + "\n");
            m_server.Set("/session", *c.sessionReply ? LocalHttpServer::Reply{200, c.sessionReply}
                                                     : LocalHttpServer::Reply{500, "down"});
        }
        const size_t before = m_server.Requests().size();
        m_http->OpenURLWithSessionKey(c.page, "alice", "pw");
        EXPECT_EQ(Opened(), std::vector<std::string>{c.opened});
        // Whenever a session address is configured, one request is made, even when the reply
        // fails, with the address's query leading the credentials.
        if (c.sessionReply != nullptr) {
            ASSERT_EQ(m_server.Requests().size(), before + 1);
            EXPECT_EQ(Requests().back().body, "&k=1&Username=alice&Password=pw");
        }
    }
}

// A session key or a session cookie goes only into an https page: for a plain one no session
// is asked for and nothing opens.
TEST_F(HTTPCalls, SessionCredentialsGoOnlyIntoHttpsPages) {
    // Both pages are plain http: one asks for a session key, the other for cookies from [cookies];
    // each is refused before any session request, with one diagnostic.
    Settings("[custom_login]\nObtainSessionIDURL=" + m_server.Url("/session") + "\n[cookies]\ncookie1=c\n");
    m_server.Set("/session", LocalHttpServer::Reply{200, "SessionID=abc123\r\n"});
    for (const char* page : {"http://web.example/a?s=$sessionID$", "http://web.example/a?x=1$cookies$"}) {
        m_opened.clear();
        m_ui.log.Clear();
        const size_t before = m_server.Requests().size();
        m_http->OpenURLWithSessionKey(page, "alice", "pw");
        EXPECT_TRUE(Opened().empty()) << page;
        EXPECT_EQ(m_server.Requests().size(), before) << page;
        EXPECT_EQ(m_ui.log.Count("NotifyAddDiagnosticInformation"), 1) << page;
    }
}

TEST_F(HTTPCalls, PagesOpenOnlyAsHttpOrHttpsWithPasswordsOnlyInHttps) {
    // WebKey holds an ampersand to show that $string:...$ values are escaped when substituted.
    Settings("[custom_login]\nObtainSessionIDURL=\n[account]\nWebKey=k&1\n");
    struct Case {
        const char* page;
        const char* opened;  // null: refused
    } cases[] = {
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http://web.example/a b", nullptr},
        {"http://web.example/a?k=$string:account:WebKey$", "http://web.example/a?k=k%261"},
        {"http://web.example/a?k=$password:account:WebKey$", nullptr},
        {"https://web.example/a?u=1", "https://web.example/a?u=1"},
    };
    // Refused pages open nothing and add exactly one diagnostic: other schemes, a URL containing a
    // space, and a $password:...$ value in a plain http page; an https page opens unchanged.
    for (const Case& c : cases) {
        m_opened.clear();
        m_ui.log.Clear();
        m_http->OpenURLWithSessionKey(c.page, "", "");
        if (c.opened == nullptr) {
            EXPECT_TRUE(Opened().empty()) << c.page;
            EXPECT_EQ(m_ui.log.Count("NotifyAddDiagnosticInformation"), 1) << c.page;
        } else {
            EXPECT_EQ(Opened(), std::vector<std::string>{c.opened}) << c.page;
        }
    }
}

TEST_F(HTTPCalls, SecurityImageArrivesAsAPixelBlock) {
    vtest::JpegOptions o;
    o.width = 17;
    o.height = 9;
    // A 17 by 9 JPEG should come back as a pixel block of those dimensions together with a pixel
    // buffer.
    const std::vector<uint8_t> jpeg = vtest::EncodeJpeg(o);
    m_server.Set("/image", {200, std::string(jpeg.begin(), jpeg.end())});
    m_http->GetProvisioningSecurityJPG(m_server.Url("/image").c_str());
    ASSERT_EQ(m_ui.images.size(), 1u);
    ASSERT_NE(m_ui.images[0], nullptr);
    EXPECT_EQ(m_ui.images[0]->GetWidth(), 17u);
    EXPECT_EQ(m_ui.images[0]->GetHeight(), 9u);
    EXPECT_TRUE(m_ui.pixelBuffers[0]);

    // Bytes that are no JPEG give the empty answer.
    m_server.Set("/image", {200, "<html>not an image</html>"});
    // Non-JPEG bytes still reach the UI, but as a null image with no pixel buffer.
    m_http->GetProvisioningSecurityJPG(m_server.Url("/image").c_str());
    ASSERT_EQ(m_ui.images.size(), 2u);
    EXPECT_EQ(m_ui.images[1], nullptr);
    EXPECT_FALSE(m_ui.pixelBuffers[1]);
}

// After a failed fetch, the same fetch asked again within the hold-off is deferred to its end
// by a timer; everything else runs at once, as the thread never sleeps.
TEST_F(HTTPCalls, FailedProvisioningFetchDefersTheRetryInsteadOfPausing) {
    struct Case {
        const char* name;
        uint64_t holdOff;
        std::function<void(const std::string&)> fetch;
        const char* answer;
    } cases[] = {
        {"provisioning text", CQspHTTPCalls::kProvisioningRetryMs,
         [this](const std::string& url) { m_http->GetProvisioningIniData(url.c_str()); }, "NotifyProvisioningIniData"},
        {"security image", CQspHTTPCalls::kSecurityImageRetryMs,
         [this](const std::string& url) { m_http->GetProvisioningSecurityJPG(url.c_str()); },
         "NotifyProvisioningSecurityJPG"},
    };
    vtest::JpegOptions o;
    const std::vector<uint8_t> jpeg = vtest::EncodeJpeg(o);
    m_server.Set("/data", {200, std::string(jpeg.begin(), jpeg.end())});
    m_server.Set("/balance", {200, "Balance=1\r\n"});
    Settings("[balance_text]\nhref=" + m_server.Url("/balance") + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.log.Clear();
        const size_t before = m_server.Requests().size();
        // The 404 is answered at once and starts the hold-off from the current time.
        c.fetch(m_server.Url("/missing"));  // 404
        EXPECT_EQ(m_ui.log.Count(c.answer), 1);
        EXPECT_EQ(m_server.Requests().size(), before + 1);

        // Asked again 100 ms later, the fetch is not made; a timer is set for the end of the
        // hold-off, holdOff minus 100 ms from now, so a 2000 ms hold-off would leave 1900 ms.
        g_now += 100;
        c.fetch(m_server.Url("/data"));
        EXPECT_EQ(m_server.Requests().size(), before + 1);  // deferred, not made
        const uint32_t timer = m_http->GetRetryTimerId();
        ASSERT_NE(timer, 0u);
        uint64_t due = 0;
        ASSERT_TRUE(m_timer.GetTimerDue(timer, &due));
        EXPECT_EQ(due, g_now + c.holdOff - 100);

        // Other calls are not held behind the deferred fetch, so the balance reply arrives at
        // once.
        m_http->UpdateBalance("a", "p");  // not held up
        EXPECT_EQ(m_ui.log.Count("NotifyBalanceUpdated"), 1);

        // Removing the timer stands in for the one-shot having fired; the event then runs the
        // deferred fetch against the newer /data URL and clears the retry timer id.
        g_now = due;
        m_timer.RemoveTimer(timer);  // stands for the one-shot timer having fired
        m_http->NotifyTimeEvent(timer, ILbTimerSink::kEventFired);
        EXPECT_EQ(m_ui.log.Count(c.answer), 2);
        EXPECT_EQ(Requests().back().target, "/data");
        EXPECT_EQ(m_http->GetRetryTimerId(), 0u);
        g_now += 10000;
    }
    // The log is cleared per case, so no provisioning-text answer remains once the image case has
    // run; the first image is the null answer to the 404, the second the decoded retry.
    ASSERT_EQ(UI("NotifyProvisioningIniData").size(), 0u);  // cleared per case; the last one was the image
    ASSERT_EQ(m_ui.images.size(), 2u);
    EXPECT_EQ(m_ui.images[0], nullptr);
    EXPECT_NE(m_ui.images[1], nullptr);
}

TEST_F(HTTPCalls, ProvisioningTextComesFromTheGivenOrTheConfiguredURL) {
    m_server.Set("/prov", {200, "Success=1\r\n"});
    m_server.Set("/given", {200, "Success=2\r\n"});
    Settings("[provisioning]\nProvisioningURL=" + m_server.Url("/prov?x=$NAT$") + "\n");
    // An empty URL falls back to ProvisioningURL, whose $NAT$ is sent literally; a given URL is
    // used as passed.
    m_http->GetProvisioningIniData("");
    m_http->GetProvisioningIniData(m_server.Url("/given").c_str());
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[0].target, "/prov?x=$NAT$");  // used as configured, not expanded
    EXPECT_EQ(Requests()[1].target, "/given");
    EXPECT_EQ(UI("NotifyProvisioningIniData"), (std::vector<std::string>{"NotifyProvisioningIniData(Success=1\r\n)",
                                                                         "NotifyProvisioningIniData(Success=2\r\n)"}));
}

}  // namespace
