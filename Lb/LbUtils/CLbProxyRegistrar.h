#pragma once
// The process-wide registrar of cross-thread calls: it owns the queue threads, binds
// proxies to their targets and owners, lets components find each other by a GUID text,
// and drives the components' life-time stages.
#include <cstdint>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/ILbProxy.h"
#include "platform/PlatformTypes.h"

class CLbThread;
class ILbLifeTime;
class CLbLifeTimeStageProxy;

class CLbProxyRegistrar {
public:
    static CLbProxyRegistrar* GetInstance();

    CLbProxyRegistrar();
    virtual ~CLbProxyRegistrar();
    CLbProxyRegistrar(const CLbProxyRegistrar&) = delete;
    CLbProxyRegistrar& operator=(const CLbProxyRegistrar&) = delete;

    // Thread id of a new started queue thread, 0 on failure.
    uint32_t CreateQueueThread(int priority, bool wait);
    // Window of a new registrar queue thread (its id through threadIdOut), 0 on failure.
    vplat::HWND CreateRegistrarQueueThread(uint32_t* threadIdOut, int priority);
    // Starts the thread and keeps a reference to it; its thread id, 0 on failure.
    uint32_t AddOwningThread(CLbThread* thread, int priority, bool wait);
    // Returns once every owning thread has come up.
    void WaitForQueueThreads();

    void RegisterProxy(const char* name, vplat::HWND window, uint32_t threadId, void* target,
                       ILbReference* targetReference, ILbProxy* proxy, void* proxyInterface, ILbLifeTime* lifeTime);
    bool AddLifeTime(ILbLifeTime* lifeTime, vplat::HWND window, uint32_t threadId);
    void UnregisterProxy(const char* name);
    // The proxy interface registered under the name (case-blind), no reference taken.
    void* FindProxy(const char* name);

    // Sends the stage to every life-time object on its own thread (0..3 Init, 4..7 Done,
    // others Custom); with `wait`, returns once all have finished it, running this
    // thread's own work meanwhile.
    void WaitForPendingWork(int32_t stage, bool wait);
    // Called once by every life-time object at the end of each stage.
    void DecrementPendingWork();
    int32_t GetPendingWork() const;
    // Stages that ended in an exception instead of their end (counted, and taken as finished so
    // the stage's wait ends). Take returns the count since the last call, which resets it, and
    // the first failure's text (the exception's own words, when it had any).
    void NoteFailedStage(const char* what);
    int32_t TakeFailedStages(std::string* firstFailure = nullptr);

    // Drains the owning threads' queues, then stops and releases them.
    void StopQueueThreads(uint32_t timeoutMs);

    void UnregisterAll();
    void ReleaseLifeTimes();

    size_t GetOwningThreadCount();
    size_t GetLifeTimeCount();

private:
    struct STRegistration {
        std::string name;
        vplat::HWND window = 0;
        uint32_t threadId = 0;
        void* target = nullptr;
        ILbReference* targetReference = nullptr;
        ILbProxy* proxy = nullptr;
        void* proxyInterface = nullptr;
        ILbLifeTime* lifeTime = nullptr;
    };
    struct STLifeTimeEntry {
        ILbLifeTime* lifeTime = nullptr;
        CLbLifeTimeStageProxy* proxy = nullptr;
    };

    bool RegisterWindowClass();
    void DrainQueueThreads(const std::vector<CLbThread*>& threads, uint32_t timeoutMs);
    void ReleaseLifeTimeEntry(STLifeTimeEntry& entry);

    CLbLock m_lock;
    CLbList<CLbThread*> m_threads;  // one reference each
    CLbList<STRegistration> m_registrations;
    CLbList<STLifeTimeEntry> m_lifeTimes;
    volatile int32_t m_nPendingWork;
    int32_t m_nFailedStages = 0;
    std::string m_firstFailure;
    uint16_t m_nClassAtom;
};

// Window procedure of the registrar queue thread's window: runs work messages and ends
// the thread's loop when the window is destroyed.
intptr_t LbRegistrarWindowProc(vplat::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
