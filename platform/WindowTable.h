#pragma once
// The class and window records behind the window calls (platform/Window.h), shared by the units
// that implement them. One table per process, guarded by its mutex.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/Window.h"

namespace vplat {

class WindowTable {
public:
    struct ClassRec {
        WndProc proc = nullptr;
        uint32_t style = 0;
        HCURSOR cursor = 0;
    };

    struct WindowRec {
        uint32_t owner = 0;
        std::string className;  // folded
        WndProc proc = nullptr;
        uint32_t classStyle = 0;
        HCURSOR classCursor = 0;
        uintptr_t userData = 0;
        bool destroying = false;
        bool messageOnly = true;
        HWND parent = 0;
        uint32_t style = 0;
        uint32_t exStyle = 0;
        RECT rect;
        std::string text;
        bool visible = false;
        bool minimized = false;
        bool enabled = true;
        intptr_t id = 0;                // GWLP_ID: a control's id
        std::map<int, intptr_t> extra;  // values at indexes 0 and up (a dialog's DWLP_*)
    };

    // What each thread sees of focus, activation and capture.
    struct ThreadInput {
        HWND focus = 0;
        HWND active = 0;
        HWND capture = 0;
        HCURSOR cursor = 0;
    };

    std::mutex mutex;
    std::map<std::string, ClassRec> classes;
    std::map<HWND, WindowRec> windows;  // ordered: FindWindow answers the oldest window
    std::map<uint32_t, ThreadInput> input;
    HWND next = 0x10000;  // handles only grow, so none is ever reused
    HWND foreground = 0;
    POINT cursorPos;
    uint8_t keys[256] = {};  // bit 7 down, bit 0 toggled
    std::atomic<WindowHost*> host{nullptr};

    // Never destroyed, as threads may still use it at process end.
    static WindowTable& Get();

    // The calling thread's input state; the caller holds the mutex.
    ThreadInput& InputOf();

    static WndProc ProcOf(HWND hwnd);
    // A copy of a live window's record; false when there is none.
    static bool Snapshot(HWND hwnd, WindowRec* out);
    static bool IsTopLevel(const WindowRec& rec);
    // Tells the display about a change to a top-level window.
    static void Notify(HWND hwnd, WindowChange change);
    // The top-level window a child belongs to.
    static HWND RootOf(HWND hwnd);
};

}  // namespace vplat
