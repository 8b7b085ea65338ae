#pragma once
// The keyboard as the UI thread's window messages left it, and the minimised state of a window.
#include <cstdint>

#include "platform/PlatformTypes.h"

// Modifier codes: Shift 1, Ctrl 2, Alt 4, added together.
constexpr uint32_t kQspModifierShift = 1;
constexpr uint32_t kQspModifierCtrl = 2;
constexpr uint32_t kQspModifierAlt = 4;

// True while the key is down (its state's high bit).
bool QspIsKeyDown(uint32_t virtualKey);
uint32_t QspGetModifierState();
bool QspIsWindowMinimised(vplat::HWND window);
