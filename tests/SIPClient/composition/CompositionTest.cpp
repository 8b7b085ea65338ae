// The composition root in one process: the nine components on their threads, found by their
// peers, driven through their stages and torn down; and creations that fail part way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbProxyRegistrar.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/composition/QspComponentFactory.h"
#include "SIPClient/media/CQspAudioManager.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/sip/types/TRegistrationState.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/CQspUSB.h"
#include "platform/Thread.h"
#include "support/LoopbackSettings.h"
#include "support/PeerProcess.h"
#include "platform/Window.h"

namespace {

// Each test writes its settings into a private temporary directory. The environment points the
// runtime directory and both setting files there before the module starts, and TearDown removes
// the whole directory.
class CompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array;
        // afterwards it holds the created name.
        char pattern[] = "/tmp/vantro-comp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_base = pattern;
        setenv("XDG_RUNTIME_DIR", m_base.c_str(), 1);
        setenv("VANTRO_HKCU_FILE", (m_base + "/hkcu").c_str(), 1);
        setenv("VANTRO_HKLM_FILE", (m_base + "/hklm").c_str(), 1);
        // A full run opens the SIP socket: on a port the system picked, not the well-known one,
        // with the store marked as cleaned so that the first start keeps it.
        uint16_t port = static_cast<uint16_t>(vtest::FreePort());
        // A zero port means no free port was found, and the settings below would be meaningless.
        ASSERT_NE(port, 0);
        CLbString root(kQspDefaultRegistryRoot);
        ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString("hosts:ListenSIPPort"), port));
        ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, root, CLbString("general:CleanedRegistryAtPrivateBuildNumber"),
                                     CLbString("999999")));
        // Nothing past loopback: no server named in the built-in settings is looked up.
        const vtest::TLoopbackSettings loopback = vtest::LoopbackOnlySettings(vtest::FreePort(false, true));
        // Both loops write the loopback-only settings under the same root as the SIP port, so they
        // override the built-in ones.
        for (const auto& [key, value] : loopback.texts)
            ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, root, CLbString(key.c_str()), CLbString(value.c_str())));
        for (const auto& [key, value] : loopback.numbers)
            ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, root, CLbString(key.c_str()), value));
        vplat::EnsureMessageQueue();
        // Registers the fixture's module globally and gives it the normal factory. Tests that
        // build their own module swap the global and set it back to m_module before they end.
        QspSetSIPClientModule(&m_module);
        m_module.SetComponentFactory(QspGetComponentFactory());
    }
    void TearDown() override {
        // TearDown runs before the fixture destroys m_module, so the global no longer points at it
        // by then.
        QspSetSIPClientModule(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("VANTRO_HKCU_FILE");
        unsetenv("VANTRO_HKLM_FILE");
        // The name from mkdtemp has only letters and digits after the fixed prefix, so single
        // quotes are enough to keep the path intact for the shell.
        std::string cmd = "rm -rf '" + m_base + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Runs this thread's work until `done` holds or five seconds pass.
    template <class F>
    static bool PumpUntil(F done) {
        // Runs at most 500 rounds of 10 ms, about five seconds, and runs this thread's posted work
        // before each check.
        for (int i = 0; i < 500; ++i) {
            LbRunPendingWorkMessages();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string m_base;
    CQspSIPClientModule m_module;
};

// A named registration is the proxy's interface part; its proxy base holds the binding.
template <class I, class P>
CLbProxy* ProxyOf(void* proxyInterface) {
    return static_cast<P*>(static_cast<I*>(proxyInterface));
}

struct STNamedRegistration {
    const char* guid;
    CLbProxy* (*proxyOf)(void*);
};
// One entry for each of the nine components, so the loops below cover every registration.
const STNamedRegistration kNamedRegistrations[] = {
    {kModuleGUIDText_CQspSIPProtocol, &ProxyOf<IQspSIPProtocol, CLbProxyIQspSIPProtocol>},
    {kModuleGUIDText_CQspCodecManager, &ProxyOf<IQspCodecManager, CLbProxyIQspCodecManager>},
    {kModuleGUIDText_CQspSIPUI, &ProxyOf<IQspSIPUI, CLbProxyIQspSIPUI>},
    {kModuleGUIDText_CQspAudioManager, &ProxyOf<IQspAudioManager, CLbProxyIQspAudioManager>},
    {kModuleGUIDText_CQspHTTPCalls, &ProxyOf<IQspHTTPCalls, CLbProxyIQspHTTPCalls>},
    {kModuleGUIDText_CQspRTPManager, &ProxyOf<IQspRTPManager, CLbProxyIQspRTPManager>},
    {kModuleGUIDText_CQspUSB, &ProxyOf<IQspUSB, CLbProxyIQspUSB>},
    {kModuleGUIDText_CQspBurrows, &ProxyOf<IQspBurrows, CLbProxyIQspBurrows>},
    {kModuleGUIDText_CQspHollo, &ProxyOf<IQspHollo, CLbProxyIQspHollo>},
};

// Returns once everything queued for the proxy's owner before this call has run (five seconds
// at most): a marker posted behind it sets a flag.
bool DrainOwner(CLbProxy* proxy) {
    // The marker deletes itself both when it runs and when it is discarded, so it is released
    // whichever way the queue ends up handling it.
    struct Marker final : ILbStub {
        std::atomic<bool>* ran;
        void Execute(void*) override {
            ran->store(true);
            delete this;
        }
        void Discard() override { delete this; }
    };
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto* marker = new Marker;
    marker->ran = ran.get();
    // Posted to the same owner window or thread that the proxy posts to, so the marker runs behind
    // the calls already queued there.
    LbPostWorkMessage(proxy->GetOwnerWindow(), proxy->GetOwnerThreadId(), marker, nullptr);
    // Waits up to 500 rounds of 10 ms, about five seconds.
    for (int i = 0; i < 500 && !ran->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ran->load();
}

// On Linux, getpriority with a thread id reads that thread's nice value. Because -1 is a valid
// result, errno is cleared first.
int NiceOf(uint32_t threadId) {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
}

TEST_F(CompositionTest, NineComponentsRunOnTheirThreadsFindTheirPeersAndAreTornDown) {
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    // Captures stderr around the whole creation, so every thread's start line and peer count lands
    // in startLog.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(m_module.CreateComponents());
    std::string startLog = testing::internal::GetCapturedStderr();

    // Every component started and found all of its peers, stage 1 before stage 2.
    for (const char* line : {"SIP protocol thread starting...", "UI thread starting...", "CQspUSB thread starting...",
                             "CQspBurrows protocol thread starting...", "CQspHollo protocol thread starting...",
                             "CQspRTPManager::Init protocol thread starting...", "HTTP calls thread starting..."})
        EXPECT_NE(startLog.find(line), std::string::npos) << line << "\n" << startLog;
    // The audio and the codec manager start with the same line.
    size_t cocec = startLog.find("Cocec manager thread starting...");
    ASSERT_NE(cocec, std::string::npos) << startLog;
    // The second search begins one character past the first hit, so it only succeeds if the line
    // appears twice.
    EXPECT_NE(startLog.find("Cocec manager thread starting...", cocec + 1), std::string::npos) << startLog;
    // Each "found N of N" line states that the component found every peer it looked for.
    for (const char* line :
         {"CQspSIPProtocol: found 7 of 7", "CQspCodecManager: found 2 of 2", "CQspSIPUI: found 7 of 7",
          "CQspAudioManager: found 4 of 4", "CQspHTTPCalls: found 2 of 2", "CQspRTPManager: found 5 of 5",
          "CQspUSB: found 2 of 2", "CQspBurrows: found 3 of 3", "CQspHollo: found 2 of 2"})
        EXPECT_NE(startLog.find(line), std::string::npos) << line << "\n" << startLog;
    EXPECT_EQ(registrar->GetLifeTimeCount(), 9u);
    EXPECT_EQ(registrar->GetOwningThreadCount(), 9u);

    // The user interface posts to the registrar thread's window, every other component to a
    // thread of its own; the Hollo client's thread runs one step below the others.
    std::vector<uint32_t> threads;
    uint32_t holloThread = 0;
    for (const STNamedRegistration& named : kNamedRegistrations) {
        const char* guid = named.guid;
        void* found = registrar->FindProxy(guid);
        ASSERT_NE(found, nullptr) << guid;
        CLbProxy* proxy = named.proxyOf(found);
        // The user interface is bound to a window, not to a thread, so its thread id is zero and
        // it is left out of the per-thread checks.
        if (std::string(guid) == kModuleGUIDText_CQspSIPUI) {
            EXPECT_EQ(proxy->GetOwnerWindow(), m_module.GetRegistrarWindow());
            EXPECT_NE(proxy->GetOwnerWindow(), 0u);
            EXPECT_EQ(proxy->GetOwnerThreadId(), 0u);
            continue;
        }
        EXPECT_EQ(proxy->GetOwnerWindow(), 0u) << guid;
        EXPECT_NE(proxy->GetOwnerThreadId(), 0u) << guid;
        EXPECT_NE(proxy->GetOwnerThreadId(), vplat::GetCurrentThreadId()) << guid;
        // Comparing against every earlier owner thread shows that no two components share a
        // thread.
        for (uint32_t other : threads) EXPECT_NE(proxy->GetOwnerThreadId(), other) << guid;
        threads.push_back(proxy->GetOwnerThreadId());
        if (std::string(guid) == kModuleGUIDText_CQspHollo) holloThread = proxy->GetOwnerThreadId();
    }
    ASSERT_NE(holloThread, 0u);
    // threads.front() is the SIP protocol's thread, the first table entry with a thread of its
    // own. A nice value one higher means Hollo's thread runs one step lower.
    EXPECT_EQ(NiceOf(holloThread), NiceOf(threads.front()) + 1);
    // The main window lives on the user interface's thread.
    vplat::HWND mainWindow = vplat::FindWindow(kQspMainWindowClassName);
    ASSERT_NE(mainWindow, 0u);
    // The registrar window belongs to the user interface's thread, so the two must report the same
    // thread.
    EXPECT_EQ(vplat::GetWindowThreadId(mainWindow), vplat::GetWindowThreadId(m_module.GetRegistrarWindow()));

    // A dial string waits for the first registration, travelling UI -> SIP through the proxies.
    m_module.SetPendingDialString("5551234");
    auto* ui = static_cast<IQspSIPUI*>(registrar->FindProxy(kModuleGUIDText_CQspSIPUI));
    testing::internal::CaptureStderr();
    // One Registering and two Registered notices. The log check below expects a single dial, so
    // the second Registered must not dial again.
    ui->NotifyRegister(eQspRegistering);
    ui->NotifyRegister(eQspRegistered);
    ui->NotifyRegister(eQspRegistered);
    // The user interface's thread passes the call on to the SIP thread: both have run it once
    // their queues are drained in that order.
    EXPECT_TRUE(DrainOwner(ProxyOf<IQspSIPUI, CLbProxyIQspSIPUI>(ui)));
    EXPECT_TRUE(DrainOwner(
        ProxyOf<IQspSIPProtocol, CLbProxyIQspSIPProtocol>(registrar->FindProxy(kModuleGUIDText_CQspSIPProtocol))));
    std::string dialLog = testing::internal::GetCapturedStderr();
    size_t first = dialLog.find("UI: dialing 5551234");
    EXPECT_NE(first, std::string::npos) << dialLog;
    // Searches again from one past the first hit, so any second dial line fails the test.
    EXPECT_EQ(dialLog.find("UI: dialing", first + 1), std::string::npos) << dialLog;
    // Dialing consumed the pending string, so taking it now yields nothing.
    EXPECT_TRUE(m_module.TakePendingDialString().IsEmpty());

    // After teardown, every component slot, every proxy registration, both registrar counts and
    // the main window must be gone.
    m_module.DestroyComponents();
    for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) EXPECT_EQ(m_module.GetComponent(i), nullptr);
    for (const STNamedRegistration& named : kNamedRegistrations)
        EXPECT_EQ(registrar->FindProxy(named.guid), nullptr) << named.guid;
    EXPECT_EQ(registrar->GetLifeTimeCount(), 0u);
    EXPECT_EQ(registrar->GetOwningThreadCount(), 0u);
    EXPECT_EQ(vplat::FindWindow(kQspMainWindowClassName), 0u);
}

TEST_F(CompositionTest, ModulesAnswerOnlyTheInterfacesTheyImplement) {
    struct Case {
        const char* name;
        CLbLifeTime* component;
        const IID* iid;
        bool answers;
    };
    CQspSIPProtocol* sip = new CQspSIPProtocol();
    CQspUSB* usb = new CQspUSB();
    CQspAudioManager* audio = new CQspAudioManager();
    const Case cases[] = {
        {"SIP / IQspSIPProtocol", sip, &IID_IQspSIPProtocol, true},
        {"SIP / ILbConnectionSink", sip, &IID_ILbConnectionSink, true},
        {"SIP / ILbTimerSink", sip, &IID_ILbTimerSink, true},
        {"SIP / ILbLifeTime", sip, &IID_ILbLifeTime, true},
        {"SIP / IQspSIPUI", sip, &IID_IQspSIPUI, false},
        {"USB / IQspUSB", usb, &IID_IQspUSB, true},
        {"USB / ILbConnectionSink", usb, &IID_ILbConnectionSink, false},
        {"USB / ILbTimerSink", usb, &IID_ILbTimerSink, false},
        {"audio / IQspAudioManager", audio, &IID_IQspAudioManager, true},
        {"audio / ILbConnectionSink", audio, &IID_ILbConnectionSink, false},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        HRESULT hr = c.component->QueryInterface(*c.iid, &out);
        // HRESULT values of zero or above mean success. Both the result and the output pointer
        // have to agree with the expected answer.
        EXPECT_EQ(hr >= 0, c.answers) << c.name;
        EXPECT_EQ(out != nullptr, c.answers) << c.name;
        // No reference is added by the answer.
        EXPECT_EQ(c.component->GetReferenceCount(), 1) << c.name;
    }
    // The answer is the module's own interface part, whichever base asks.
    void* out = nullptr;
    ASSERT_GE(static_cast<ILbTimerSink*>(sip)->QueryInterface(IID_IQspSIPProtocol, &out), 0);
    EXPECT_EQ(out, static_cast<IQspSIPProtocol*>(sip));
    // With a null output pointer, the component answers E_NOINTERFACE even for an interface it
    // implements.
    EXPECT_EQ(sip->QueryInterface(IID_IQspSIPProtocol, nullptr), E_NOINTERFACE);
    // The helpers count on their module.
    ASSERT_GE(sip->QueryInterface(IID_ILbConnectionSink, &out), 0);
    // An AddRef through the helper interface raises the module's own count, from 1 to 2. Release
    // brings it back to 1 before the final Unreference.
    static_cast<ILbConnectionSink*>(out)->AddRef();
    EXPECT_EQ(sip->GetReferenceCount(), 2);
    static_cast<ILbConnectionSink*>(out)->Release();
    // Each component still holds only its initial reference, so this last Unreference drops it.
    sip->Unreference();
    usb->Unreference();
    audio->Unreference();
}

// A factory entry that returns no component, standing for a creation that failed.
CLbLifeTime* NoComponent() { return nullptr; }

TEST_F(CompositionTest, CreationThatFailsLeavesNothingBehindAndTheRunEndsAtOnce) {
    CLbProxyRegistrar* registrar = CLbProxyRegistrar::GetInstance();
    // Failing the first, a middle and a late component shows that teardown works from any point of
    // a partial creation.
    for (int failing :
         {int(CQspSIPClientModule::kSIPProtocol), int(CQspSIPClientModule::kSIPUI), int(CQspSIPClientModule::kHollo)}) {
        CQspSIPClientModule::PFNQspCreateComponent factory[CQspSIPClientModule::kComponentCount];
        // Copies the shared factory so that replacing one entry leaves the fixture's factory
        // unchanged.
        for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) factory[i] = QspGetComponentFactory()[i];
        factory[failing] = &NoComponent;
        CQspSIPClientModule module;
        QspSetSIPClientModule(&module);
        module.SetComponentFactory(factory);
        std::vector<std::string> args = {"-headless"};
        std::vector<char*> argv;
        // a.data() gives a writable char pointer into args, which outlives the call.
        for (std::string& a : args) argv.push_back(a.data());
        auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(module.RunApplication(static_cast<int>(argv.size()), argv.data()), -1) << failing;
        std::string log = testing::internal::GetCapturedStderr();
        // The run must end within five seconds instead of waiting for components that never came.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << failing;
        EXPECT_NE(log.find("could not be created"), std::string::npos) << log;
        EXPECT_EQ(log.find("started"), std::string::npos) << log;
        for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) EXPECT_EQ(module.GetComponent(i), nullptr);
        EXPECT_EQ(registrar->GetOwningThreadCount(), 0u);
        EXPECT_EQ(registrar->GetLifeTimeCount(), 0u);
        // Teardown after such a start finds nothing to do.
        module.DestroyComponents();
    }
    QspSetSIPClientModule(&m_module);
}

// A user interface whose start throws, as one did when a settings file gave a window a size
// no memory holds.
class CStartThrowsUI : public CQspSIPUI {
public:
    // Only stage 2 throws; every other stage runs the real user interface.
    int32_t Init(uint32_t stage) override {
        if (stage == 2) throw std::bad_alloc();
        return CQspSIPUI::Init(stage);
    }
};
CLbLifeTime* UIWhoseStartThrows() { return new CStartThrowsUI; }

TEST_F(CompositionTest, AComponentWhoseStartThrowsEndsTheRunWithAReason) {
    CQspSIPClientModule::PFNQspCreateComponent factory[CQspSIPClientModule::kComponentCount];
    for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) factory[i] = QspGetComponentFactory()[i];
    factory[CQspSIPClientModule::kSIPUI] = &UIWhoseStartThrows;
    CQspSIPClientModule module;
    QspSetSIPClientModule(&module);
    module.SetComponentFactory(factory);
    std::vector<std::string> args = {"-headless"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    // Before, the start waited for the failed stage for ever.
    EXPECT_EQ(module.RunApplication(static_cast<int>(argv.size()), argv.data()), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    // The message names the exception type that the start threw.
    EXPECT_NE(log.find("a component failed while starting (std::bad_alloc); the program ends"), std::string::npos)
        << log;
    // Stderr must not contain the "vantro: started" line, since the run ends before it starts.
    EXPECT_EQ(log.find("vantro: started"), std::string::npos) << log;
    for (int i = 0; i < CQspSIPClientModule::kComponentCount; ++i) EXPECT_EQ(module.GetComponent(i), nullptr);
    EXPECT_EQ(CLbProxyRegistrar::GetInstance()->GetOwningThreadCount(), 0u);
    QspSetSIPClientModule(&m_module);
}

TEST_F(CompositionTest, LoopRunsUntilQuitIsPostedFromAnotherThread) {
    // Waits up to about five seconds for the main window, the sign that the loop is up, and then
    // posts the quit from outside the loop's thread.
    std::thread quitter([&] {
        for (int i = 0; i < 500 && !vplat::FindWindow(kQspMainWindowClassName); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(m_module.PostQuit());
    });
    std::vector<std::string> args = {"-headless"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // RunApplication returns 0 only after the quit has ended its loop. The quitter is joined
    // afterwards so its EXPECT has finished.
    EXPECT_EQ(m_module.RunApplication(static_cast<int>(argv.size()), argv.data()), 0);
    quitter.join();
    // After a normal quit, the main window, the hidden window and every owning thread are gone.
    EXPECT_EQ(vplat::FindWindow(kQspMainWindowClassName), 0u);
    EXPECT_EQ(m_module.GetHiddenWindow(), 0u);
    EXPECT_EQ(CLbProxyRegistrar::GetInstance()->GetOwningThreadCount(), 0u);
}

}  // namespace
