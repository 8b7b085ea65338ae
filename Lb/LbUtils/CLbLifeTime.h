#pragma once
// Base of every threaded component. A component's own Init/Done/Custom does its work and
// ends with the base body, which tells the registrar that the stage finished on this thread.
#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/ILbLifeTime.h"

class ILbRegisterProxyDeclare;

class CLbLifeTime : public ILbLifeTime, public CLbReference {
public:
    CLbLifeTime();
    ~CLbLifeTime() override;

    LB_FORWARD_REFERENCE(CLbReference)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t Custom(uint32_t value) override;

    // Head of the chain of proxy-registration objects (null while the component has none).
    ILbRegisterProxyDeclare* GetRegisterList() const { return m_pRegisterList; }
    ILbRegisterProxyDeclare** GetRegisterListHead() { return &m_pRegisterList; }

protected:
    ILbRegisterProxyDeclare* m_pRegisterList;
};

// Counts one finished stage down at the registrar (defined with the registrar's pending work).
void LbLifeTimeStageFinished();
