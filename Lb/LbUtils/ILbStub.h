#pragma once
// A work item carried to its owner's thread by the work message. Heap stubs delete
// themselves at the end of Execute; embedded and static stubs do not.
class ILbStub {
public:
    virtual void Execute(void* target) = 0;

protected:
    ~ILbStub() = default;
};
