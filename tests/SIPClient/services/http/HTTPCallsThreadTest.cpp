// The HTTP calls module on its own queue thread, called through its proxy: the answers reach
// the UI on the UI's thread, the security image made on the module's thread is read there, and
// a deferred fetch is made when the process's timer service fires.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbQueueThread.h"
#include "Lb/LbUtils/CLbTimer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/LocalHttpServer.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPUI.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/services/http/CQspHTTPCalls.h"
#include "SIPClient/app/http/CQspPixelBlock.h"
#include "SIPClient/services/http/JpegFixtures.h"
#include "platform/Thread.h"
#include "support/UnownedPeer.h"
#include "tests/support/OwnedQueueThread.h"

namespace {

// A UI that notes each answer with the thread it arrived on.
class ThreadedUI : public vtest::Unowned<CLbIgnoringIQspSIPUI> {
public:
    struct Answer {
        std::string name;
        uint32_t thread;
        uint64_t pixelSum;
    };

    int32_t NotifyProvisioningSecurityJPG(const void* image, uint8_t* pixels) override {
        std::unique_ptr<CQspPixelBlock> block(static_cast<CQspPixelBlock*>(const_cast<void*>(image)));
        uint64_t sum = 0;
        if (block)
            for (uint32_t i = 0; i < block->GetWidth() * block->GetHeight(); ++i) sum += block->GetPixels()[i];
        LbHeapFree(&pixels);
        Note(block ? "image" : "no image", sum);
        return 0;
    }
    int32_t NotifyBalanceUpdated(const char* balance) override {
        Note(std::string("balance ") + (balance ? balance : ""), 0);
        return 0;
    }

    // Waits (bounded) until `count` answers came.
    std::vector<Answer> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_answers.size() >= count; });
        return m_answers;
    }

private:
    void Note(const std::string& name, uint64_t sum) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers.push_back({name, vplat::GetCurrentThreadId(), sum});
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};

using QueueThread = vtest::OwnedQueueThread;

class HTTPCallsThread : public SettingsFixture {};

TEST_F(HTTPCallsThread, AnswersReachTheUIThreadAndDeferredFetchesRunOnTheTimer) {
    vtest::JpegOptions o;
    const std::vector<uint8_t> jpeg = vtest::EncodeJpeg(o);
    LocalHttpServer server;
    server.Set("/image", {200, std::string(jpeg.begin(), jpeg.end())});
    server.Set("/balance", {200, "Balance=7\r\n"});
    Load(("[balance_text]\nhref=" + server.Url("/balance") + "\n").c_str());

    CLbTimer::CLbTimerThread* timerThread = CLbTimer::GetInstance()->Start(10, 0);
    ASSERT_NE(timerThread, nullptr);
    QueueThread moduleThread, uiThread;
    ASSERT_TRUE(moduleThread.Started());
    ASSERT_TRUE(uiThread.Started());

    ThreadedUI ui;
    CLbProxyIQspSIPUI uiProxy;
    uiProxy.Bind(static_cast<IQspSIPUI*>(&ui), static_cast<ILbReference*>(static_cast<IQspSIPUI*>(&ui)), 0,
                 uiThread.Id());
    auto* http = new CQspHTTPCalls();
    http->InitMembers();
    http->SetPeers(uiProxy.GetInterface());
    LbRegisterInterfaces(*http->GetRegisterListHead(), 0, moduleThread.Id(), nullptr);
    IQspHTTPCalls* calls =
        static_cast<IQspHTTPCalls*>(CLbProxyRegistrar::GetInstance()->FindProxy(kModuleGUIDText_CQspHTTPCalls));
    ASSERT_NE(calls, nullptr);

    calls->GetProvisioningSecurityJPG(server.Url("/missing").c_str());  // fails: hold-off starts
    calls->GetProvisioningSecurityJPG(server.Url("/image").c_str());    // deferred to its end
    calls->UpdateBalance("alice", "pw");
    const std::vector<ThreadedUI::Answer> answers = ui.WaitFor(3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].name, "no image");
    EXPECT_EQ(answers[1].name, "balance Balance=7\r\n");
    EXPECT_EQ(answers[2].name, "image");
    EXPECT_NE(answers[2].pixelSum, 0u);
    for (const ThreadedUI::Answer& a : answers) EXPECT_EQ(a.thread, uiThread.Id()) << a.name;

    // Each thread ends after the last work meant for it was posted.
    CLbTimer::GetInstance()->Stop(timerThread);
    LbUnregisterInterfaces(*http->GetRegisterListHead());
    moduleThread.Stop();
    http->SetPeers(nullptr);
    uiThread.Stop();
    http->Unreference();
}

}  // namespace
