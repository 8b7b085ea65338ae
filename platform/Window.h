#pragma once
// Hidden windows: a window belongs to the thread that created it; posting to a window queues
// the message to that thread's queue with hwnd set; DispatchMessage calls the class's window
// procedure; posting to a destroyed window fails; DestroyWindow delivers WM_DESTROY.
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/PlatformTypes.h"

namespace vplat {

using WndProc = intptr_t (*)(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// False when a class of that name is already registered.
bool RegisterClass(const char* className, WndProc proc);
bool UnregisterClass(const char* className);
// Creates a window of a registered class owned by the calling thread (whose queue is created).
// 0 on failure.
HWND CreateWindow(const char* className, const char* title);
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// Owner thread id of a live window, 0 otherwise.
uint32_t GetWindowThreadId(HWND hwnd);
// First live window of the class in this process, 0 when none.
HWND FindWindow(const char* className);
bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Calls the window procedure directly on the calling thread (same-thread SendMessage).
intptr_t SendMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Calls the window procedure of msg->hwnd; 0 when the message has no window.
intptr_t DispatchMessage(const MSG* msg);
intptr_t DefWindowProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// One pointer-sized user value per window.
uintptr_t GetWindowUserData(HWND hwnd);
void SetWindowUserData(HWND hwnd, uintptr_t value);

}  // namespace vplat
