#pragma once
#include "Lb/LbUtils/CLbReference.h"
#include "platform/Event.h"

// A reference-counted manual-reset event. Users signal and reset it with
// vplat::SetEvent / vplat::ResetEvent on GetHandle().
class CLbEvent : public CLbReference {
public:
    CLbEvent();
    ~CLbEvent() override;
    bool Create();                 // unnamed, manual-reset, not signalled
    int Wait(uint32_t timeoutMs);  // 0 signalled, 1 time-out, -1 otherwise (also without a handle)
    void Close();
    vplat::Event* GetHandle() const { return m_hEvent; }

private:
    vplat::Event* m_hEvent;
};
