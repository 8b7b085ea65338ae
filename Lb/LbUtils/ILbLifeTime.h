#pragma once
// The staged life cycle of a component that lives on a thread of its own. Stages 0..3
// go to Init, 4..7 to Done, any other value to Custom.
#include <cstdint>

#include "Lb/LbUtils/ILbReference.h"

// {6870DA88-619D-44c3-A987-F8A6980C7ED8}
constexpr IID IID_ILbLifeTime = {0x6870DA88, 0x619D, 0x44c3, {0xA9, 0x87, 0xF8, 0xA6, 0x98, 0x0C, 0x7E, 0xD8}};
constexpr const char* kIIDText_ILbLifeTime = "{6870DA88-619D-44c3-A987-F8A6980C7ED8}";

class ILbLifeTime : public ILbReference {
public:
    virtual int32_t Init(uint32_t stage) = 0;
    virtual int32_t Done(uint32_t stage) = 0;
    virtual int32_t Custom(uint32_t value) = 0;

protected:
    ~ILbLifeTime() = default;
};
