#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbQueueThread.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "LibraryRecordings.h"
#include "RecordingSink.h"
#include "SIPClient/app/interfaces/CLbPacketBacklogStub.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspBurrows.h"
#include "SIPClient/app/interfaces/IQspCodecManager.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/interfaces/IQspHollo.h"
#include "SIPClient/app/interfaces/IQspRTPManager.h"
#include "SIPClient/app/interfaces/IQspSIPProtocol.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/app/interfaces/IQspSMSManagerSink.h"
#include "SIPClient/app/interfaces/IQspUSB.h"
#include "platform/Event.h"
#include "platform/MessageQueue.h"
#include "tests/support/OwnedQueueThread.h"
#include "tests/support/UnownedPeer.h"

using ifacetest::Record;

namespace {

VANTRO_DECLARE_RECORDING(IQspSIPProtocol, LB_METHODS_IQspSIPProtocol)
VANTRO_DECLARE_RECORDING(IQspSIPUI, LB_METHODS_IQspSIPUI)
VANTRO_DECLARE_RECORDING(IQspSMSManagerSink, LB_METHODS_IQspSMSManagerSink)
VANTRO_DECLARE_RECORDING(IQspAudioManager, LB_METHODS_IQspAudioManager)
VANTRO_DECLARE_RECORDING(IQspCodecManager, LB_METHODS_IQspCodecManager)
VANTRO_DECLARE_RECORDING(IQspHTTPCalls, LB_METHODS_IQspHTTPCalls)
VANTRO_DECLARE_RECORDING(IQspUSB, LB_METHODS_IQspUSB)
VANTRO_DECLARE_RECORDING(IQspBurrows, LB_METHODS_IQspBurrows)
VANTRO_DECLARE_RECORDING(IQspHollo, LB_METHODS_IQspHollo)
VANTRO_DECLARE_RECORDING(ILbLifeTime, LB_METHODS_ILbLifeTime)
VANTRO_DECLARE_RECORDING(IQspRTPManager, LB_METHODS_IQspRTPManager)

// Calls every method of the list once through `iface`; the lines the owner should record.
#define VANTRO_CALL_EVERY(IfaceName, List)                             \
    std::vector<std::string> CallEvery_##IfaceName(IfaceName* iface) { \
        using Iface = IfaceName;                                       \
        std::vector<std::string> expected;                             \
        uint32_t counter = 1;                                          \
        List(VANTRO_CALL_METHOD, VANTRO_CALL_METHOD0) return expected; \
    }

VANTRO_CALL_EVERY(IQspSIPProtocol, LB_METHODS_IQspSIPProtocol)
VANTRO_CALL_EVERY(IQspSIPUI, LB_METHODS_IQspSIPUI)
VANTRO_CALL_EVERY(IQspSMSManagerSink, LB_METHODS_IQspSMSManagerSink)
VANTRO_CALL_EVERY(IQspAudioManager, LB_METHODS_IQspAudioManager)
VANTRO_CALL_EVERY(IQspCodecManager, LB_METHODS_IQspCodecManager)
VANTRO_CALL_EVERY(IQspHTTPCalls, LB_METHODS_IQspHTTPCalls)
VANTRO_CALL_EVERY(IQspUSB, LB_METHODS_IQspUSB)
VANTRO_CALL_EVERY(IQspBurrows, LB_METHODS_IQspBurrows)
VANTRO_CALL_EVERY(IQspHollo, LB_METHODS_IQspHollo)
VANTRO_CALL_EVERY(ILbTimerSink, LB_METHODS_ILbTimerSink)
VANTRO_CALL_EVERY(ILbLifeTime, LB_METHODS_ILbLifeTime)
VANTRO_CALL_EVERY(ILbConnectionSink, LB_METHODS_ILbConnectionSink)
VANTRO_CALL_EVERY(IQspRTPManager, LB_METHODS_IQspRTPManager)

template <class I>
ILbReference* AsReference(I* iface) {
    return static_cast<ILbReference*>(iface);
}

// A queue thread that owns the recording implementation for one test.
using OwnerThread = vtest::OwnedQueueThread;

struct RoundTripResult {
    std::vector<std::string> expected;
    std::vector<std::string> recorded;
    std::vector<uint32_t> threads;
    uint32_t ownerThread = 0;
};

template <class Proxy, class Recording>
RoundTripResult RoundTrip(std::vector<std::string> (*callEvery)(typename Proxy::Interface*)) {
    using I = typename Proxy::Interface;
    RoundTripResult result;
    Record record;
    Recording impl(&record);
    OwnerThread owner;
    EXPECT_TRUE(owner.Started());
    result.ownerThread = owner.Id();
    Proxy proxy;
    proxy.Bind(static_cast<I*>(&impl), AsReference(static_cast<I*>(&impl)), 0, owner.Id());
    result.expected = callEvery(proxy.GetInterface());
    owner.Stop();
    result.recorded = record.Calls();
    result.threads = record.Threads();
    return result;
}

struct RoundTripCase {
    const char* name;
    RoundTripResult (*run)();
    size_t methods;  // after the eight reference operations
    size_t withoutArguments;
};

#define VANTRO_ROUND_TRIP(IfaceName) \
    +[] { return RoundTrip<CLbProxy##IfaceName, CRecording_##IfaceName>(&CallEvery_##IfaceName); }

TEST(InterfaceProxyTest, EveryMethodOfEveryInterfaceReachesTheOwnerThreadWithEqualArguments) {
    const RoundTripCase cases[] = {
        {"ILbTimerSink", VANTRO_ROUND_TRIP(ILbTimerSink), 1, 0},
        {"ILbLifeTime", VANTRO_ROUND_TRIP(ILbLifeTime), 3, 0},
        {"ILbConnectionSink", VANTRO_ROUND_TRIP(ILbConnectionSink), 8, 0},
        {"IQspSIPProtocol", VANTRO_ROUND_TRIP(IQspSIPProtocol), 39, 7},
        {"IQspSIPUI", VANTRO_ROUND_TRIP(IQspSIPUI), 44, 10},
        {"IQspSMSManagerSink", VANTRO_ROUND_TRIP(IQspSMSManagerSink), 9, 0},
        {"IQspAudioManager", VANTRO_ROUND_TRIP(IQspAudioManager), 20, 1},
        {"IQspCodecManager", VANTRO_ROUND_TRIP(IQspCodecManager), 5, 0},
        {"IQspRTPManager", VANTRO_ROUND_TRIP(IQspRTPManager), 16, 1},
        {"IQspHTTPCalls", VANTRO_ROUND_TRIP(IQspHTTPCalls), 9, 1},
        {"IQspUSB", VANTRO_ROUND_TRIP(IQspUSB), 4, 2},
        {"IQspBurrows", VANTRO_ROUND_TRIP(IQspBurrows), 8, 3},
        {"IQspHollo", VANTRO_ROUND_TRIP(IQspHollo), 5, 1},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        RoundTripResult r = c.run();
        // A method missing from an interface's list would shift every later slot.
        EXPECT_EQ(c.methods, r.expected.size());
        size_t withoutArguments = 0;
        for (const std::string& line : r.expected) withoutArguments += line.find("()") != std::string::npos;
        EXPECT_EQ(c.withoutArguments, withoutArguments);
        EXPECT_EQ(r.expected, r.recorded);
        EXPECT_NE(vplat::GetCurrentThreadId(), r.ownerThread);
        for (uint32_t thread : r.threads) EXPECT_EQ(r.ownerThread, thread);
    }
}

// ---- texts -----------------------------------------------------------------------------------

TEST(InterfaceProxyTest, NullTextsArriveAsNullBesideTheCopiedOnes) {
    Record record;
    CRecording_IQspSIPProtocol sip(&record);
    CRecording_IQspSMSManagerSink sms(&record);
    CRecording_IQspHTTPCalls http(&record);
    OwnerThread owner;
    ASSERT_TRUE(owner.Started());
    CLbProxyIQspSIPProtocol sipProxy;
    CLbProxyIQspSMSManagerSink smsProxy;
    CLbProxyIQspHTTPCalls httpProxy;
    sipProxy.Bind(static_cast<IQspSIPProtocol*>(&sip), AsReference<IQspSIPProtocol>(&sip), 0, owner.Id());
    smsProxy.Bind(static_cast<IQspSMSManagerSink*>(&sms), AsReference<IQspSMSManagerSink>(&sms), 0, owner.Id());
    httpProxy.Bind(static_cast<IQspHTTPCalls*>(&http), AsReference<IQspHTTPCalls>(&http), 0, owner.Id());

    {
        std::string number = "sip:alice@example.com";
        sipProxy.RequestCall(2, number.c_str(), 0, nullptr);
        number.assign(number.size(), 'Z');  // the caller may reuse its text at once
    }
    sipProxy.RequestCall(1, nullptr, 3, nullptr);
    smsProxy.OnMessageRead(1, 2, 3, 4, true, "a", nullptr, "c", "d");
    httpProxy.CreateProvisioningAccount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    sipProxy.NotifyEngagedVeilcode("k", GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 12, nullptr, "t");
    owner.Stop();

    const std::vector<std::string> expected = {
        "RequestCall(2, 'sip:alice@example.com', 0, null)",
        "RequestCall(1, null, 3, null)",
        "OnMessageRead(1, 2, 3, 4, true, 'a', null, 'c', 'd')",
        "CreateProvisioningAccount(null, null, null, null, null, null)",
        "NotifyEngagedVeilcode('k', {00000001-0002-0003-040B}, 12, null, 't')",
    };
    EXPECT_EQ(expected, record.Calls());
}

// ---- argument-less methods -------------------------------------------------------------------

TEST(InterfaceProxyTest, EmbeddedStubQueuedTwiceRunsTheMethodTwice) {
    Record record;
    CRecording_IQspUSB usb(&record);
    CLbProxyIQspUSB proxy;
    // The calling thread owns the target, so both posts wait until it runs its queue.
    vplat::EnsureMessageQueue();
    proxy.Bind(static_cast<IQspUSB*>(&usb), AsReference<IQspUSB>(&usb), 0, vplat::GetCurrentThreadId());
    EXPECT_EQ(0, proxy.NotifyUpdateRinging());
    EXPECT_EQ(0, proxy.NotifyUpdateRinging());
    EXPECT_TRUE(record.Calls().empty());
    EXPECT_EQ(2, LbRunPendingWorkMessages());
    EXPECT_EQ((std::vector<std::string>{"NotifyUpdateRinging()", "NotifyUpdateRinging()"}), record.Calls());
}

// ---- lost and undeliverable calls -------------------------------------------------------------

TEST(InterfaceProxyTest, FailedStubAllocationLosesTheCallButFreesTheHandedOverBuffer) {
    Record record;
    CRecording_IQspBurrows burrows(&record);
    OwnerThread owner;
    ASSERT_TRUE(owner.Started());
    CLbProxyIQspBurrows proxy;
    proxy.Bind(static_cast<IQspBurrows*>(&burrows), AsReference<IQspBurrows>(&burrows), 0, owner.Id());

    CLbHeapStub::FailNextAllocations(2);
    EXPECT_EQ(0, proxy.NotifySendPacket(5060, 0x7F000001, 5061, static_cast<uint8_t*>(LbHeapAlloc(32)), 32));
    EXPECT_EQ(0, proxy.RequestEngageVeilcode("lost", GUID{}));
    EXPECT_EQ(0, proxy.NotifyNATMode(4));
    owner.Stop();
    CLbHeapStub::FailNextAllocations(0);
    // Only the third call got its stub; the block of the first was freed (the leak check of
    // the sanitizer build would report it otherwise).
    EXPECT_EQ((std::vector<std::string>{"NotifyNATMode(4)"}), record.Calls());
}

TEST(InterfaceProxyTest, PostToAnEndedThreadIsDroppedUnrunAndFreesWhatItCarries) {
    // A thread that had a queue and has ended: posts to it fail.
    std::atomic<uint32_t> deadId{0};
    std::thread([&] {
        vplat::EnsureMessageQueue();
        deadId = vplat::GetCurrentThreadId();
    }).join();
    ASSERT_FALSE(vplat::HasMessageQueue(deadId));

    Record record;
    CRecording_IQspCodecManager codec(&record);
    CLbProxyIQspCodecManager proxy;
    proxy.Bind(static_cast<IQspCodecManager*>(&codec), AsReference<IQspCodecManager>(&codec), 0, deadId);
    const int32_t droppedBefore = LbGetDroppedWorkCount();
    // The handed-over block is freed with the dropped call (the sanitizer build sees a leak
    // otherwise); the call never runs on this thread, which owns none of the codec's state.
    uint8_t* block = static_cast<uint8_t*>(LbHeapAlloc(8));
    EXPECT_EQ(0, proxy.Decode(1, 8, 160, block, 8));
    EXPECT_EQ(0, proxy.StopCodec(1));

    EXPECT_TRUE(record.Calls().empty());
    EXPECT_EQ(LbGetDroppedWorkCount() - droppedBefore, 2);
}

TEST(InterfaceProxyTest, UnboundProxyDiscardsItsCallsWithoutCrashing) {
    CLbProxyIQspAudioManager proxy;
    EXPECT_EQ(0, proxy.Play(0, static_cast<uint8_t*>(LbHeapAlloc(64)), 64));
    EXPECT_EQ(0, proxy.NotifyAudioVoxAvailable(GUID{}, 1, 2, 3, 4, 5, "file.wav"));
    EXPECT_EQ(0, proxy.NotifyReloadSettings());
}

TEST(InterfaceProxyTest, CallsLeftInTheQueueOfAnEndingThreadAreDiscarded) {
    Record record;
    CRecording_IQspSIPUI ui(&record);
    CLbProxyIQspSIPUI proxy;
    vplat::Event* ready = vplat::CreateEvent(true, false);
    vplat::Event* go = vplat::CreateEvent(true, false);
    std::atomic<uint32_t> ownerId{0};
    std::thread owner([&] {
        vplat::EnsureMessageQueue();
        ownerId = vplat::GetCurrentThreadId();
        vplat::SetEvent(ready);
        vplat::WaitForEvent(go, vplat::kInfinite);
        // Ends without running its queue.
    });
    vplat::WaitForEvent(ready, vplat::kInfinite);
    proxy.Bind(static_cast<IQspSIPUI*>(&ui), AsReference<IQspSIPUI>(&ui), 0, ownerId);
    EXPECT_EQ(0, proxy.NotifyProvisioningSecurityJPG(nullptr, static_cast<uint8_t*>(LbHeapAlloc(1024))));
    EXPECT_EQ(0, proxy.NotifyLineCallerID(1, "name", "number", "sip:x@y"));
    EXPECT_EQ(0, proxy.NotifyOffHook());
    vplat::SetEvent(go);
    owner.join();
    vplat::CloseEvent(ready);
    vplat::CloseEvent(go);
    // Nothing ran, and the sanitizer build's leak check sees the copies and the block freed.
    EXPECT_TRUE(record.Calls().empty());
}

// A module thread that falls behind must not let received datagrams pile up without limit:
// past the bound they are dropped and counted, and the backlog empties as the thread catches up.
TEST(InterfaceProxyTest, ReceivedDatagramsWaitingForTheModuleThreadAreBounded) {
    Record record;
    CRecording_ILbConnectionSink sink(&record);
    CLbProxyILbConnectionSink proxy;
    proxy.SetPacketBacklogLimits(100, 64 * 1400);
    // The calling thread owns the target and runs its queue only when the test says so.
    vplat::EnsureMessageQueue();
    proxy.Bind(static_cast<ILbConnectionSink*>(&sink), AsReference<ILbConnectionSink>(&sink), 0,
               vplat::GetCurrentThreadId());
    const CLbIpAddress from(0x7F000001, 5060);
    const int kSent = 5000;
    uint32_t mostWaiting = 0;
    uint64_t mostBytes = 0;
    for (int i = 0; i < kSent; ++i) {
        proxy.OnPacketArrivedFrom(1, from, static_cast<uint8_t*>(LbHeapAlloc(1400 + 2)), 1400);
        mostWaiting = std::max(mostWaiting, proxy.GetPacketBacklog());
        mostBytes = std::max(mostBytes, proxy.GetPacketBacklogBytes());
    }
    EXPECT_EQ(mostWaiting, 64u);  // the byte bound is the tighter one here
    EXPECT_LE(mostBytes, 64u * 1400);
    EXPECT_EQ(proxy.GetDroppedPackets(), static_cast<uint64_t>(kSent - 64));

    EXPECT_EQ(64, LbRunPendingWorkMessages());
    EXPECT_EQ(record.Calls().size(), 64u);
    EXPECT_EQ(proxy.GetPacketBacklog(), 0u);
    EXPECT_EQ(proxy.GetPacketBacklogBytes(), 0u);

    // Caught up: datagrams are taken again; the count bound holds for small ones.
    for (int i = 0; i < 150; ++i) proxy.OnPacketArrivedFrom(1, from, static_cast<uint8_t*>(LbHeapAlloc(3)), 1);
    EXPECT_EQ(proxy.GetPacketBacklog(), 100u);
    EXPECT_EQ(proxy.GetDroppedPackets(), static_cast<uint64_t>(kSent - 64 + 50));
    EXPECT_EQ(100, LbRunPendingWorkMessages());
    EXPECT_EQ(record.Calls().size(), 164u);
}

// A datagram the module thread takes late is dated by when it was read off its socket: what
// follows from it (an SDP's facts) must not look younger than media that came after it.
TEST(InterfaceProxyTest, ADatagramTakenLateTellsWhenItWasRead) {
    struct DatingStub : CLbPacketBacklogStub {
        DatingStub(std::shared_ptr<STLbPacketBacklog> backlog, uint8_t* data, std::vector<uint64_t>* readMs)
            : CLbPacketBacklogStub(std::move(backlog), data, 4), m_readMs(readMs) {}
        void Deliver(void*, uint8_t* data, uint32_t) override {
            LbHeapFree(&data);
            m_readMs->push_back(DeliveringReadMs());
        }
        std::vector<uint64_t>* m_readMs;
    };
    auto backlog = std::make_shared<STLbPacketBacklog>();
    std::vector<uint64_t> readMs;
    const uint64_t before = LbGetTimeMs();
    backlog->Enter(4);
    auto* stub = new (std::nothrow) DatingStub(backlog, static_cast<uint8_t*>(LbHeapAlloc(4)), &readMs);
    ASSERT_NE(stub, nullptr);
    const uint64_t after = LbGetTimeMs();
    // The module thread is busy for a while before it gets to the datagram.
    while (LbGetTimeMs() < after + 30) {}
    int target = 0;
    stub->Execute(&target);
    ASSERT_EQ(readMs.size(), 1u);
    EXPECT_GE(readMs[0], before);
    EXPECT_LE(readMs[0], after);
    // Outside a datagram's handling there is none to date.
    EXPECT_EQ(CLbPacketBacklogStub::DeliveringReadMs(), 0u);
    EXPECT_EQ(backlog->count.load(), 0u);
}

// A call the module thread takes late is dated by when it was posted: the RTP manager dates our
// SDP going out by the line state's notice, and media read after the notice must not look older.
TEST(InterfaceProxyTest, ACallTakenLateTellsWhenItWasPosted) {
    struct Dating : vtest::Unowned<CLbIgnoringIQspRTPManager> {
        int32_t SetState(uint32_t, uint32_t) override {
            postedMs.push_back(CLbHeapStub::DeliveringPostedMs());
            return 0;
        }
        std::vector<uint64_t> postedMs;
    } target;
    const uint64_t before = LbGetTimeMs();
    auto* stub = new (std::nothrow) CLbStubCall<&IQspRTPManager::SetState>(1u, 8u);
    ASSERT_NE(stub, nullptr);
    const uint64_t after = LbGetTimeMs();
    while (LbGetTimeMs() < after + 30) {}
    stub->Execute(static_cast<IQspRTPManager*>(&target));
    ASSERT_EQ(target.postedMs.size(), 1u);
    EXPECT_GE(target.postedMs[0], before);
    EXPECT_LE(target.postedMs[0], after);
    EXPECT_EQ(CLbHeapStub::DeliveringPostedMs(), 0u);
}

// ---- QueryInterface --------------------------------------------------------------------------

TEST(InterfaceProxyTest, QueryInterfaceAnswersByGuidTextWithoutTakingAReference) {
    CLbProxyIQspSIPProtocol proxy;
    const int32_t countBefore = proxy.GetProxyCount();
    void* out = reinterpret_cast<void*>(1);

    EXPECT_EQ(E_NOINTERFACE, proxy.QueryInterface(IID_IQspSIPProtocol, nullptr));

    EXPECT_EQ(S_OK, proxy.QueryInterface(IID_IQspSIPProtocol, &out));
    EXPECT_EQ(static_cast<void*>(static_cast<IQspSIPProtocol*>(&proxy)), out);
    // Through the interface part as well: the same answer.
    out = nullptr;
    EXPECT_EQ(S_OK, proxy.GetInterface()->QueryInterface(IID_IQspSIPProtocol, &out));
    EXPECT_EQ(static_cast<void*>(proxy.GetInterface()), out);

    out = nullptr;
    EXPECT_EQ(S_OK, proxy.QueryInterface(IID_IUnknown, &out));
    EXPECT_NE(nullptr, out);

    out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, proxy.QueryInterface(IID_IQspSIPUI, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(countBefore, proxy.GetProxyCount());
}

struct GuidTextCase {
    const char* text;
    bool matches;
};

TEST(InterfaceProxyTest, GuidTextComparison) {
    const IID iid = IID_ILbTimerSink;  // {0748D919-D117-4e0b-9835-04F37942A5E5}
    const GuidTextCase cases[] = {
        {"{0748D919-D117-4e0b-9835-04F37942A5E5}", true},
        {"{0748d919-d117-4E0B-9835-04f37942a5e5}", true},    // either case
        {"0748D919D1174e0b983504F37942A5E5", true},          // braces and hyphens are only skipped
        {"{0748D919-D117-4e0b-9835-04F37942A5E4}", false},   // last byte differs
        {"{19D94807-17D1-0b4e-9835-04F37942A5E5}", false},   // byte order of the first groups matters
        {"{0748D919-D117-4e0b-9835-04F37942A5}", false},     // too short
        {"{0748D919-D117-4e0b-9835-04F37942A5E5}0", false},  // text left after sixteen bytes
        {"{0748D919-D117-4e0b-9835-04F37942A5E}", false},    // half a byte
        {"{0748D919 D117-4e0b-9835-04F37942A5E5}", false},   // other character
        {"", false},
        {nullptr, false},
    };
    for (const GuidTextCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.matches, LbIsGuidText(c.text, iid));
    }
}

struct IidCase {
    const char* name;
    const IID* iid;
    const char* text;
};

TEST(InterfaceProxyTest, EveryInterfaceIdMatchesItsGuidText) {
    const IidCase cases[] = {
        {"ILbTimerSink", &IID_ILbTimerSink, kIIDText_ILbTimerSink},
        {"ILbLifeTime", &IID_ILbLifeTime, kIIDText_ILbLifeTime},
        {"ILbConnectionSink", &IID_ILbConnectionSink, kIIDText_ILbConnectionSink},
        {"IQspSIPProtocol", &IID_IQspSIPProtocol, kIIDText_IQspSIPProtocol},
        {"IQspSIPUI", &IID_IQspSIPUI, kIIDText_IQspSIPUI},
        {"IQspSMSManagerSink", &IID_IQspSMSManagerSink, kIIDText_IQspSMSManagerSink},
        {"IQspAudioManager", &IID_IQspAudioManager, kIIDText_IQspAudioManager},
        {"IQspCodecManager", &IID_IQspCodecManager, kIIDText_IQspCodecManager},
        {"IQspRTPManager", &IID_IQspRTPManager, kIIDText_IQspRTPManager},
        {"IQspHTTPCalls", &IID_IQspHTTPCalls, kIIDText_IQspHTTPCalls},
        {"IQspUSB", &IID_IQspUSB, kIIDText_IQspUSB},
        {"IQspBurrows", &IID_IQspBurrows, kIIDText_IQspBurrows},
        {"IQspHollo", &IID_IQspHollo, kIIDText_IQspHollo},
    };
    for (const IidCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(LbIsGuidText(c.text, *c.iid));
        EXPECT_EQ(38u, std::strlen(c.text));
    }
}

}  // namespace
