#pragma once
// Basic types shared by the platform layer and the library above it.
#include <cstddef>
#include <cstdint>

namespace vplat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;    // wait without a time limit
constexpr uint32_t kWaitObject0 = 0;           // wait result: signalled
constexpr uint32_t kWaitTimeout = 258;         // wait result: time-out
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;  // wait result: anything else

// Window handle: an opaque non-zero number, never reused within a process.
using HWND = uintptr_t;

// Geometry and colour records of the window and drawing layers, laid out as their Win32 namesakes.
struct POINT {
    int32_t x = 0;
    int32_t y = 0;
};
struct SIZE {
    int32_t cx = 0;
    int32_t cy = 0;
};
struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};
// 0x00BBGGRR: red in the low byte, as the skin's colour keys are packed.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }
// Two 16-bit halves packed in a message parameter (coordinates keep their sign).
constexpr intptr_t MAKELPARAM(int32_t lo, int32_t hi) {
    return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                 (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
constexpr uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v); }
constexpr uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>(v >> 16); }
constexpr int32_t GET_X_LPARAM(intptr_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
constexpr int32_t GET_Y_LPARAM(intptr_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v >> 16)); }

}  // namespace vplat
