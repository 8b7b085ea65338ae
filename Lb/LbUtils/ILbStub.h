#pragma once
// A work item carried to its owner's thread by the work message. Heap stubs delete
// themselves at the end of Execute; embedded and static stubs do not.
class ILbStub {
public:
    virtual void Execute(void* target) = 0;
    // The item will never run (its owner's queue is gone): a heap stub frees what it carries
    // and deletes itself; an embedded or static stub keeps only its own bookkeeping right.
    virtual void Discard() = 0;

protected:
    ~ILbStub() = default;
};
