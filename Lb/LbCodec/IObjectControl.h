#pragma once
#include <cstdint>

// Two-step making of the codec module's objects: the factory constructs, then activates;
// a failed activation is undone with Deactivate before the object is released.
class IObjectControl {
public:
    // 0 on success, else a failure code.
    virtual int32_t Activate() = 0;
    virtual void Deactivate() = 0;

protected:
    ~IObjectControl() = default;
};
