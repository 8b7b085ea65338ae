// A byte buffer handed to a component belongs to it from then on: every component frees it,
// whether it serves the call or ignores it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/media/CQspAudioManager.h"
#include "SIPClient/media/CQspCodecManager.h"
#include "SIPClient/media/CQspRTPManager.h"
#include "SIPClient/services/burrows/CQspBurrows.h"
#include "SIPClient/services/audiomessages/CQspHollo.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/ui/CQspSIPUI.h"

namespace {

// Big enough to be mapped on its own, so the mapped total shows whether it is still held.
constexpr uint32_t kBlockSize = 1u << 20;

// The glibc heap statistics count in hblkhd the bytes held in separately mapped chunks. A block
// above the mapping threshold gets its own mapping, and freeing it unmaps it, so this total rises
// by at least kBlockSize while the block lives and drops back once it is freed.
size_t MappedBytes() { return mallinfo2().hblkhd; }

// Builds a component with new and calls InitMembers only when the type declares one; the requires
// expression decides this at compile time, so types without it are used as constructed.
template <class C>
C* Make() {
    C* component = new C();
    if constexpr (requires { component->InitMembers(); }) component->InitMembers();
    return component;
}

// Hands `block` to one method of a fresh component, then lets the component go.
template <class C, class F>
void HandTo(F call, uint8_t* block) {
    // A fresh component per case keeps anything held by an earlier case out of the next
    // measurement.
    C* component = Make<C>();
    call(component, block, kBlockSize);
    // The caller measures after this Unreference, so a block that the component frees while being
    // destroyed also counts as freed.
    component->Unreference();
}

// One labelled case; run takes the block and must leave no reference to it in the test.
struct HandOverCase {
    const char* name;
    void (*run)(uint8_t* block);
};

// The unary plus turns the captureless lambda into a plain function pointer for HandOverCase::run.
// The inner lambda casts to Iface first, so the call goes through that interface even where a
// component has several bases naming the same method. n is marked unused because some calls, such
// as NotifyProvisioningSecurityJPG, take no size.
#define VANTRO_HAND_OVER(Component, Iface, Call)                                                                       \
    +[](uint8_t* block) {                                                                                              \
        HandTo<Component>([](Component* c, uint8_t* b, [[maybe_unused]] uint32_t n) { static_cast<Iface*>(c)->Call; }, \
                          block);                                                                                      \
    }

TEST(ComponentHandOverTest, EveryComponentFreesTheBlocksHandedToIt) {
#ifdef __SANITIZE_THREAD__
    // GTEST_SKIP returns at once, so nothing below runs in that build.
    GTEST_SKIP() << "reads the C library's heap statistics, which the thread sanitizer's allocator bypasses";
#endif
#ifndef __SANITIZE_ADDRESS__
    // A fixed threshold: the allocator would otherwise raise it after the first big free.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 64 * 1024), 1);
#endif
    // Several cases reach paths where the component does nothing with the data: another socket id,
    // no decoder, or nothing to send. Each of these must still free the block.
    const HandOverCase cases[] = {
        {"SIP / OnDataArrived", VANTRO_HAND_OVER(CQspSIPProtocol, ILbConnectionSink, OnDataArrived(1, b, n))},
        {"SIP / OnPacketArrivedFrom", VANTRO_HAND_OVER(CQspSIPProtocol, ILbConnectionSink,
                                                       OnPacketArrivedFrom(0, CLbIpAddress(0x7F000001, 5), b, n))},
        {"SIP / OnPacketArrivedFrom (not its socket)",
         VANTRO_HAND_OVER(CQspSIPProtocol, ILbConnectionSink,
                          OnPacketArrivedFrom(77, CLbIpAddress(0x7F000001, 5), b, n))},
        {"SIP / NotifyPacketArrivedFromBurrows",
         VANTRO_HAND_OVER(CQspSIPProtocol, IQspSIPProtocol, NotifyPacketArrivedFromBurrows(0x7F000001, 5060, b, n))},
        {"codec manager / Decode without a decoder",
         VANTRO_HAND_OVER(CQspCodecManager, IQspCodecManager, Decode(3, 0, 160, b, n))},
        {"codec manager / Encode", VANTRO_HAND_OVER(CQspCodecManager, IQspCodecManager, Encode(3, b, n, 0))},
        {"audio manager / Play", VANTRO_HAND_OVER(CQspAudioManager, IQspAudioManager, Play(1, b, n))},
        {"RTP manager / NotifyEncoded",
         VANTRO_HAND_OVER(CQspRTPManager, IQspRTPManager, NotifyEncoded(1, 0, 0, b, n, true))},
        {"RTP manager / NotifyEncoded with nothing to send",
         VANTRO_HAND_OVER(CQspRTPManager, IQspRTPManager, NotifyEncoded(1, 0, 0xFFFFFFFF, b, n, false))},
        {"RTP manager / NotifyPacketArrivedFromBurrows",
         VANTRO_HAND_OVER(CQspRTPManager, IQspRTPManager, NotifyPacketArrivedFromBurrows(4001, 1, 0, 5004, b, n))},
        {"RTP manager / OnPacketArrivedFrom",
         VANTRO_HAND_OVER(CQspRTPManager, ILbConnectionSink,
                          OnPacketArrivedFrom(9, CLbIpAddress(0x7F000001, 5), b, n))},
        {"RTP manager / OnDataArrived", VANTRO_HAND_OVER(CQspRTPManager, ILbConnectionSink, OnDataArrived(9, b, n))},
        {"user interface / NotifyProvisioningSecurityJPG",
         VANTRO_HAND_OVER(CQspSIPUI, IQspSIPUI, NotifyProvisioningSecurityJPG(nullptr, b))},
        {"Burrows / NotifySendPacket that cannot be sent",
         VANTRO_HAND_OVER(CQspBurrows, IQspBurrows, NotifySendPacket(4000, 0x7F000001, 5060, b, n))},
        {"Burrows / OnDataArrived", VANTRO_HAND_OVER(CQspBurrows, ILbConnectionSink, OnDataArrived(2, b, n))},
        {"Burrows / OnPacketArrivedFrom",
         VANTRO_HAND_OVER(CQspBurrows, ILbConnectionSink, OnPacketArrivedFrom(2, CLbIpAddress(0x7F000001, 5), b, n))},
        {"Hollo / OnDataArrived", VANTRO_HAND_OVER(CQspHollo, ILbConnectionSink, OnDataArrived(2, b, n))},
        {"Hollo / OnPacketArrivedFrom (ignored)",
         VANTRO_HAND_OVER(CQspHollo, ILbConnectionSink, OnPacketArrivedFrom(2, CLbIpAddress(0x7F000001, 5), b, n))},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the allocation, so a freed block brings the total back to exactly this
        // value.
        const size_t before = MappedBytes();
        auto* block = static_cast<uint8_t*>(LbHeapAlloc(kBlockSize));
        ASSERT_NE(block, nullptr);
#ifndef __SANITIZE_ADDRESS__
        // The sanitizer's allocator keeps its own books; its leak check covers that build.
        ASSERT_GE(MappedBytes(), before + kBlockSize);
#endif
        // Ownership passes here, and the test never frees the block itself, so only the component
        // can bring the total back down.
        c.run(block);
        // If the component kept the block, the total stays kBlockSize higher than before.
        EXPECT_EQ(MappedBytes(), before);
    }
#ifndef __SANITIZE_ADDRESS__
    // Sets the threshold back to a fixed 128 KiB for the tests that run after this one.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace
