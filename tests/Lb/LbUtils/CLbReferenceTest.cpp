/*
 * Exercises the reference-counted base class and its companions: counting and self-deletion on the
 * last release, QueryInterface identity and the walk along a delegate chain, a recursive lock with
 * its scoped guard, an event wrapper over a platform handle, and scope guards that free a caller's
 * pointer on exit. Two helper classes let tests reach the protected delegate fields and answer one
 * chosen interface, so each test can build a chain by hand. A new object starts at one reference,
 * so each test ends by dropping that reference, which deletes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Lb/LbUtils/CLbEnsureDeleteCalled.h"
#include "Lb/LbUtils/CLbEvent.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// An interface ID the base class does not answer by itself, so a query for it goes on to the
// delegates; one test flips a bit of it to get a second, unrelated ID.
constexpr IID kOtherIID = {0x0748D919, 0xD117, 0x4e0b, {0x98, 0x35, 0x04, 0xF3, 0x79, 0x42, 0xA5, 0xE5}};

// Records its own destruction and lets a test wire the delegate chain.
class CTracked : public CLbReference {
public:
    // A null flag is allowed; destruction is then simply not reported.
    explicit CTracked(bool* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    // Runs from inside the release that reaches zero, so a test learns of the deletion without
    // touching the freed object.
    ~CTracked() override {
        if (m_pDestroyed) *m_pDestroyed = true;
    }
    using Link = STLbDelegateLink;
    // Stores raw pointers and adds no references: first is a delegate asked directly, next heads a
    // list of links, and both must outlive any query made through this object.
    void SetChain(ILbReference* first, STLbDelegateLink* next) {
        m_pDelegate = first;
        m_pNextLink = next;
    }

private:
    // Not owned; the caller's flag must outlive this object.
    bool* m_pDestroyed;
};

// A delegate that answers one interface with a fixed pointer.
class CAnswering : public CLbReference {
public:
    // failure chooses what a refusal returns, so a test can show that an error other than
    // E_NOINTERFACE is passed over too.
    CAnswering(const IID& iid, void* answer, HRESULT failure = E_NOINTERFACE)
        : m_iid(iid), m_pAnswer(answer), m_hrFailure(failure) {}
    // Counts every call, answered or not, so tests can tell which delegates were asked; out is
    // written only on a match.
    HRESULT QueryInterface(const IID& iid, void** out) override {
        ++calls;
        if (iid != m_iid) return m_hrFailure;
        *out = m_pAnswer;
        return S_OK;
    }
    int calls = 0;

private:
    IID m_iid;
    void* m_pAnswer;
    HRESULT m_hrFailure;
};

// Reference and AddRef both add one, Release and Unreference both take one, and each returns the
// new count: 1, 2, 3, 2, 1, then 0, which deletes the object.
TEST(CLbReference, CountsAndDeletesOnLastUnreference) {
    bool destroyed = false;
    auto* object = new CTracked(&destroyed);
    EXPECT_EQ(object->GetReferenceCount(), 1);
    EXPECT_EQ(object->Reference(), 2);
    EXPECT_EQ(object->AddRef(), 3);
    EXPECT_EQ(object->Release(), 2);
    EXPECT_EQ(object->Unreference(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->Unreference(), 0);
    EXPECT_TRUE(destroyed);
}

// The debug variants return 0 whatever name or number they get and leave the count alone.
TEST(CLbReference, DebugOperationsDoNothing) {
    auto* object = new CTracked();
    EXPECT_EQ(object->DebugReference("who", 7), 0);
    EXPECT_EQ(object->DebugUnreference(nullptr, 7), 0);
    EXPECT_EQ(object->GetReferenceCount(), 1);
    object->Unreference();
}

// Each iteration nets one reference (add, drop, add), so four threads of 20000 leave 1 + 80000.
// The count never falls below 1 mid-test, so the object cannot be deleted while threads run, and a
// lost update shows as a wrong total.
TEST(CLbReference, CountIsExactUnderConcurrentUse) {
    auto* object = new CTracked();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 20000; ++i) {
                object->Reference();
                object->Unreference();
                object->Reference();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(object->GetReferenceCount(), 1 + 4 * 20000);
    // Drops the references the threads added, back to the initial one, so only the final call
    // deletes.
    for (int i = 0; i < 4 * 20000; ++i) object->Unreference();
    EXPECT_EQ(object->GetReferenceCount(), 1);
    object->Unreference();
}

TEST(CLbReferenceQueryInterface, IdentityAndMissingInterfaces) {
    auto* object = new CTracked();
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<CLbReference*>(object));
    // Since no reference is added, the caller must not release the pointer it got back.
    EXPECT_EQ(object->GetReferenceCount(), 1) << "the identity answer takes no reference";

    // A null out pointer is refused even for the identity interface.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_NOINTERFACE);

    int marker = 0;
    out = &marker;
    // With no delegates set, the base has nothing to answer kOtherIID with.
    EXPECT_EQ(object->QueryInterface(kOtherIID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, &marker) << "a refused request leaves the out pointer alone";
    object->Unreference();
}

TEST(CLbReferenceQueryInterface, WalksTheDelegateChain) {
    IID unrelated = kOtherIID;
    // Flips the lowest bit of Data1, so unrelated differs from kOtherIID in that one field only.
    unrelated.Data1 ^= 1;
    int answer = 0;
    // Refuses any ID but kOtherIID with E_FAIL instead of E_NOINTERFACE.
    auto* refusing = new CAnswering(kOtherIID, nullptr, E_FAIL);
    auto* refusingOther = new CAnswering(unrelated, nullptr);
    auto* answering = new CAnswering(kOtherIID, &answer);
    // Chain: (no first delegate) -> a link with no delegate -> refusingOther -> answering.
    CTracked::Link third{answering, nullptr}, second{refusingOther, &third}, first{nullptr, &second};

    auto* object = new CTracked();
    object->SetChain(nullptr, &first);
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(kOtherIID, &out), S_OK);
    EXPECT_EQ(out, &answer);
    // Each delegate was asked exactly once, the link with no delegate was skipped, and the walk
    // stopped at the first S_OK.
    EXPECT_EQ(refusingOther->calls, 1);
    EXPECT_EQ(answering->calls, 1);

    // A delegate's negative result is passed over and the end of the chain refuses.
    object->SetChain(refusing, nullptr);
    out = nullptr;
    // The direct delegate refuses with E_FAIL, yet the query returns E_NOINTERFACE, so a
    // delegate's own error code does not reach the caller.
    EXPECT_EQ(object->QueryInterface(unrelated, &out), E_NOINTERFACE);
    EXPECT_EQ(refusing->calls, 1);
    EXPECT_EQ(out, nullptr);

    // Detached first, so the object is released with nothing pointing at the delegates or the
    // stack links.
    object->SetChain(nullptr, nullptr);
    object->Unreference();
    // SetChain added no references, so one Unreference each deletes the delegates made with new.
    refusing->Unreference();
    answering->Unreference();
    refusingOther->Unreference();
}

// A second interface base that forwards to the reference part.
class ISecond : public ILbReference {
public:
    virtual int Extra() = 0;

protected:
    // Protected and non-virtual: an ISecond pointer cannot be deleted directly, so lifetime goes
    // through Release.
    ~ISecond() = default;
};

// ILbReference is inherited twice, through CLbReference and through ISecond, so ISecond's
// reference methods need the forwarding below.
class CTwoBases : public CLbReference, public ISecond {
public:
    // As the test below shows, AddRef through ISecond raises the count kept by CLbReference.
    LB_FORWARD_REFERENCE(CLbReference)
    int Extra() override { return 42; }
};

// Through the second base, the identity answer is still the CLbReference part, at a different
// address from the ISecond part.
TEST(CLbReferenceQueryInterface, IdentityThroughSecondBaseIsTheReferencePart) {
    auto* object = new CTwoBases();
    ISecond* second = object;
    void* out = nullptr;
    EXPECT_EQ(second->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<CLbReference*>(object));
    EXPECT_NE(static_cast<void*>(second), out);
    EXPECT_EQ(second->AddRef(), 2);
    EXPECT_EQ(object->GetReferenceCount(), 2);
    // One Release for the AddRef above and one for the initial reference, which deletes.
    second->Release();
    second->Release();
}

// The count tracks nested acquisitions by one thread and Lock returns the new depth; a guard takes
// the lock by reference or by pointer and adds one more.
TEST(CLbLock, CountsNestedLocksOfOneThread) {
    CLbLock lock;
    EXPECT_EQ(lock.Lock(), 1);
    EXPECT_EQ(lock.Lock(), 2);
    {
        CLbSafeLock guard(lock);
        CLbSafeLock again(&lock);
        EXPECT_EQ(lock.GetLockCount(), 4);
    }
    // The guards unlocked as their scope ended, back to the two manual locks.
    EXPECT_EQ(lock.GetLockCount(), 2);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.GetLockCount(), 0);
}

// Timing-based: the main thread holds the lock while the other thread blocks in its guard, and 50
// ms is the window in which the other thread must not get in.
TEST(CLbLock, SafeLockWaitsForAnotherThread) {
    CLbLock lock;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        CLbSafeLock guard(lock);
        other = std::thread([&] {
            CLbSafeLock theirs(lock);
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered) << "the other thread got in while the lock was held";
    }
    // Joined only after the guard's scope ended; joining while it was held would wait forever.
    other.join();
    EXPECT_TRUE(entered);
    // The other thread's guard unlocked when that thread's lambda returned.
    EXPECT_EQ(lock.GetLockCount(), 0);
}

TEST(CLbLock, SafeLockOnNullGuardsNothing) {
    // A null lock pointer is accepted and the guard locks nothing; the test passes if construction
    // and destruction complete.
    CLbSafeLock guard(static_cast<CLbLock*>(nullptr));
    SUCCEED();
}

TEST(CLbEvent, WaitWithoutHandleFailsAtOnce) {
    auto* event = new CLbEvent();
    EXPECT_EQ(event->GetHandle(), nullptr);
    auto before = std::chrono::steady_clock::now();
    // Without Create there is no handle, so Wait returns -1 at once instead of waiting the 5000 ms
    // asked.
    EXPECT_EQ(event->Wait(5000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    event->Unreference();
}

// Wait returns 0 when signalled, 1 on timeout and -1 with no handle; Create makes a manual-reset
// event that starts not signalled.
TEST(CLbEvent, ManualResetLifecycle) {
    auto* event = new CLbEvent();
    ASSERT_TRUE(event->Create());
    EXPECT_EQ(event->Wait(0), 1) << "made not signalled";
    vplat::SetEvent(event->GetHandle());
    EXPECT_EQ(event->Wait(0), 0);
    EXPECT_EQ(event->Wait(0), 0) << "manual reset: a wait does not consume it";
    vplat::ResetEvent(event->GetHandle());
    EXPECT_EQ(event->Wait(10), 1);
    event->Close();
    // Close sets the handle to null, so the second Close below has nothing to close.
    EXPECT_EQ(event->GetHandle(), nullptr);
    EXPECT_EQ(event->Wait(0), -1);
    event->Close();  // closing twice is harmless
    event->Unreference();
}

TEST(CLbEvent, WaitWakesWhenAnotherThreadSignals) {
    auto* event = new CLbEvent();
    ASSERT_TRUE(event->Create());
    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vplat::SetEvent(event->GetHandle());
    });
    // The setter signals after 20 ms, so Wait returns 0 long before its 10-second limit.
    EXPECT_EQ(event->Wait(10000), 0);
    setter.join();
    event->Unreference();  // the destructor closes the handle
}

// The count of live instances lets tests see that single objects and arrays were destroyed.
struct SCounted {
    static int alive;
    SCounted() { ++alive; }
    ~SCounted() { --alive; }
};
int SCounted::alive = 0;

// Each guard takes the address of the caller's pointer, frees what it points at when it is
// destroyed and sets the pointer to null. The array case leaves by exception to show the release
// also runs during unwinding, and the template argument works with or without the pointer star.
TEST(ScopeGuards, ReleaseOnEveryWayOut) {
    SCounted* object = new SCounted;
    { CLbEnsureDeleteCalled<SCounted> guard(&object); }
    EXPECT_EQ(SCounted::alive, 0);
    EXPECT_EQ(object, nullptr);

    SCounted* array = new SCounted[3];
    try {
        CLbEnsureArrayDeleteCalled<SCounted*> guard(&array);  // pointer-type spelling
        EXPECT_EQ(SCounted::alive, 3);
        throw std::runtime_error("leave by exception");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(SCounted::alive, 0);
    EXPECT_EQ(array, nullptr);

    // Memory from LbHeapAlloc goes with the free guard, not a delete guard.
    char* block = static_cast<char*>(LbHeapAlloc(32));
    { CLbEnsureFreeCalled guard(&block); }
    EXPECT_EQ(block, nullptr);
}

// The guard reads the caller's variable at destruction, not at construction, so nulling it first
// hands the object to someone else.
TEST(ScopeGuards, OwnerThatKeepsTheObjectClearsItsVariable) {
    SCounted* object = new SCounted;
    SCounted* kept = nullptr;
    {
        CLbEnsureDeleteCalled<SCounted*> guard(&object);
        kept = object;
        object = nullptr;
    }
    EXPECT_EQ(SCounted::alive, 1);
    delete kept;
    EXPECT_EQ(SCounted::alive, 0);

    // Null pointers pass through every guard kind unchanged.
    unsigned short* empty = nullptr;
    { CLbEnsureArrayDeleteCalled<unsigned short> guard(&empty); }
    void* none = nullptr;
    { CLbEnsureFreeCalled guard(&none); }
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
