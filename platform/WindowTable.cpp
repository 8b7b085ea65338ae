/*
 * Implements the process-wide window table's lookups: a singleton that is never freed, copies of
 * window records, the per-thread input record, the top-level test, the climb to a child's root and
 * notifying the display. ProcOf, Snapshot, RootOf and Notify take the mutex themselves, so they
 * must be called without holding it. InputOf expects its caller to hold the mutex already.
 */
#include "platform/WindowTable.h"

#include "platform/Thread.h"

namespace vplat {

WindowTable& WindowTable::Get() {
    static auto* tables = new WindowTable;
    return *tables;
}

WndProc WindowTable::ProcOf(HWND hwnd) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second.proc;
}

bool WindowTable::Snapshot(HWND hwnd, WindowRec* out) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return false;
    *out = it->second;
    return true;
}

bool WindowTable::IsTopLevel(const WindowRec& rec) { return !rec.messageOnly && (rec.style & WS_CHILD) == 0; }

void WindowTable::Notify(HWND hwnd, WindowChange change) {
    WindowHost* host = WindowTable::Get().host.load();
    if (host == nullptr) return;
    WindowRec rec;
    if (!WindowTable::Snapshot(hwnd, &rec) || !WindowTable::IsTopLevel(rec)) return;
    // The host is called without the mutex held, so it can read the new state through the window
    // calls, which lock it.
    host->OnWindowChanged(hwnd, change);
}

// operator[] makes an empty record for a thread seen for the first time, so a fresh thread reads 0
// for focus, active, capture and cursor.
WindowTable::ThreadInput& WindowTable::InputOf() { return input[GetCurrentThreadId()]; }

HWND WindowTable::RootOf(HWND hwnd) {
    WindowTable& t = WindowTable::Get();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The walk gives up after 64 parents, so a parent cycle cannot loop forever; the window
    // reached at that depth is returned.
    for (int depth = 0; depth < 64; ++depth) {
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end()) return 0;
        // A window without WS_CHILD, or a child with no parent, is its own root; a window missing
        // along the way yields 0.
        if ((it->second.style & WS_CHILD) == 0 || it->second.parent == 0) return hwnd;
        hwnd = it->second.parent;
    }
    return hwnd;
}

}  // namespace vplat
