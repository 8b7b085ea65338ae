// The line-state and firewall predicates over every value they are asked about, the codec-flag
// scan, and the address-derived default port.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "SIPClient/sip/types/TFirewallType.h"
#include "SIPClient/sip/types/TLineState.h"

namespace {

// trueFor lists the values where the predicate must hold; every other value in the scanned range
// must give false.
struct TPredicateCase {
    const char* name;
    bool (*predicate)(int32_t);
    std::set<int32_t> trueFor;
};

TEST(LineStatePredicates, TrueExactlyForTheirStates) {
    const TPredicateCase cases[] = {
        {"free", QspIsLineStateFree, {0, 1, 2}},
        {"dial tone", QspIsLineStateDialTone, {1, 2}},
        {"incoming", QspIsLineStateIncoming, {3, 4}},
        {"incoming forwarding", QspIsLineStateIncomingForwarding, {5}},
        {"incoming call", QspIsLineStateIncomingCall, {3, 4, 5}},
        {"call setup", QspIsLineStateCallSetup, {8, 9, 10, 11, 12, 13, 15}},
        {"answering", QspIsLineStateAnswering, {14}},
        {"connected", QspIsLineStateConnected, {16}},
        {"in call", QspIsLineStateInCall, {15, 16, 17, 18}},
        {"on hold", QspIsLineStateOnHold, {17, 18}},
        {"waiting for RTP", QspIsLineStateWaitingForRTP, {3, 6}},
        {"using RTP", QspIsLineStateUsingRTP, {4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"ending", QspIsLineStateEnding, {19, 20, 21, 22, 23, 24}},
        {"call over", QspIsLineStateCallOver, {0, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
        {"busy", QspIsLineStateBusy, {20}},
        {"reorder", QspIsLineStateReorder, {21}},
        {"burrows", QspIsFirewallTypeBurrows, {8, 9}},
        {"burrows with RTP", QspIsFirewallTypeBurrowsWithRTP, {9}},
    };
    for (const TPredicateCase& c : cases) {
        // The range reaches below zero and past 23, the highest state pinned in the next test, so
        // stray values are checked too. Only the call over predicate is expected to be true for 25
        // to 27.
        for (int32_t v = -2; v <= 27; ++v) {
            EXPECT_EQ(c.trueFor.count(v) == 1, c.predicate(v)) << c.name << " for " << v;
        }
    }
}

// The numbers cross component boundaries and are printed and stored: a renumbering is a fault.
TEST(LineStateValues, KeepTheirNumbers) {
    const std::pair<TLineState, int32_t> values[] = {
        {eLineStateIdle, 0},
        {eLineStateDialTone, 1},
        {eLineStateDialToneDigits, 2},
        {eLineStateIncomingWaitingForRTP, 3},
        {eLineStateIncomingRinging, 4},
        {eLineStateIncomingForwarding, 5},
        {eLineStateDialingWaitingForRTP, 6},
        {eLineStateDialing, 7},
        {eLineStateConnecting, 8},
        {eLineStateTrying, 9},
        {eLineStateTryingSessionProgress, 10},
        {eLineStateRinging, 11},
        {eLineStateForwarding, 12},
        {eLineStateQueued, 13},
        {eLineStateAnswering, 14},
        {eLineStateReestablishing, 15},
        {eLineStateConnected, 16},
        {eLineStatePlacingOnHold, 17},
        {eLineStateCallOnHold, 18},
        {eLineStateSendingToVoiceMail, 19},
        {eLineStateBusy, 20},
        {eLineStateReorder, 21},
        {eLineStateIgnored, 22},
        {eLineStateHangingUp, 23},
    };
    // Each pair compares the enumerator's integer value with its fixed number, 0 through 23.
    for (const auto& [state, number] : values) EXPECT_EQ(number, static_cast<int32_t>(state));
}

TEST(CodecFlags, SecondSetEntryWithinTheCount) {
    struct TCase {
        const char* name;
        std::initializer_list<uint8_t> flags;
        int32_t count;
        bool expected;
    } cases[] = {
        {"none set", {0, 0, 0}, 3, false},
        {"one set", {0, 1, 0}, 3, false},
        {"two set", {1, 0, 7}, 3, true},
        {"second beyond the count", {1, 0, 0, 1}, 3, false},
        {"all beyond the count", {0, 0, 1, 1}, 2, false},
        {"empty count", {1, 1}, 0, false},
    };
    for (const TCase& c : cases) {
        // True only when at least two of the first count entries are nonzero: 7 counts as set,
        // entries past count are ignored, and a count of 0 gives false.
        EXPECT_EQ(c.expected, QspIsMoreThanOneCodecFlagSet(c.flags.begin(), c.count)) << c.name;
    }
    // A null array gives false even with a count of 5.
    EXPECT_FALSE(QspIsMoreThanOneCodecFlagSet(nullptr, 5));
}

TEST(DefaultPort, DerivedFromTheLastTwoOctets) {
    struct TCase {
        uint32_t address;
        uint16_t base;
        uint16_t expected;
    } cases[] = {
        {0xC0A80000, 2, 5002},  // 192.168.0.0
        {0xC0A807FF, 2, 5002},  // 192.168.7.255: third octet ignored
        {0x0A0000FF, 0, 5000},
        {0xC0A80001, 0, 6000},                                 // 192.168.0.1
        {0xC0A80002, 0, 6000 + 127 * 18},                      // 192.168.0.2
        {0xC0A80003, 0, 6000 + 1 * 18},                        // 192.168.0.3
        {0xC0A80101, 0, static_cast<uint16_t>(6000 - 26536)},  // 192.168.1.1 wraps
        {0xC0A80901, 1, static_cast<uint16_t>(6001 - 26536)},  // only the low three bits of o3
        {0xC0A800FE, 16, static_cast<uint16_t>((126 + 127) * 18 + 16 + 6000)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, QspGetDefaultPortForAddress(CLbIpAddress(c.address, 5060), c.base))
            << std::hex << c.address << " base " << std::dec << c.base;
    }
}

}  // namespace
