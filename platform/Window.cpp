#include "platform/Window.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/Thread.h"

namespace vplat {

namespace {

struct WindowRec {
    uint32_t owner = 0;
    std::string className;  // folded
    WndProc proc = nullptr;
    uintptr_t userData = 0;
    bool destroying = false;
};

// Class and window tables; never destroyed, as threads may still use them at process end.
struct Tables {
    std::mutex mutex;
    std::map<std::string, WndProc> classes;
    std::map<HWND, WindowRec> windows;  // ordered: FindWindow answers the oldest window
    HWND next = 0x10000;                // handles only grow, so none is ever reused
};
Tables& TheTables() {
    static auto* tables = new Tables;
    return *tables;
}

// Class names compare without case.
std::string FoldCase(const char* name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

WndProc ProcOf(HWND hwnd) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second.proc;
}

}  // namespace

bool RegisterClass(const char* className, WndProc proc) {
    if (!className || !*className || !proc) return false;
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.classes.emplace(FoldCase(className), proc).second;
}

bool UnregisterClass(const char* className) {
    if (!className) return false;
    const std::string key = FoldCase(className);
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A class stays while any of its windows lives.
    for (const auto& [hwnd, rec] : t.windows)
        if (rec.className == key) return false;
    return t.classes.erase(key) != 0;
}

HWND CreateWindow(const char* className, const char* /*title*/) {
    if (!className) return 0;
    const std::string key = FoldCase(className);
    // The owner must be able to receive posts before anyone learns the handle.
    EnsureMessageQueue();
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto cls = t.classes.find(key);
    if (cls == t.classes.end()) return 0;
    const HWND hwnd = t.next++;
    WindowRec rec;
    rec.owner = GetCurrentThreadId();
    rec.className = key;
    rec.proc = cls->second;
    t.windows.emplace(hwnd, std::move(rec));
    return hwnd;
}

bool DestroyWindow(HWND hwnd) {
    WndProc proc;
    {
        Tables& t = TheTables();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end() || it->second.destroying) return false;
        it->second.destroying = true;  // a second destroy from inside WM_DESTROY does nothing
        proc = it->second.proc;
    }
    // The procedure sees a live window (user data still readable) while handling WM_DESTROY.
    proc(hwnd, WM_DESTROY, 0, 0);
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.windows.erase(hwnd);
    return true;
}

bool IsWindow(HWND hwnd) { return ProcOf(hwnd) != nullptr; }

uint32_t GetWindowThreadId(HWND hwnd) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? 0 : it->second.owner;
}

HWND FindWindow(const char* className) {
    if (!className) return 0;
    const std::string key = FoldCase(className);
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& [hwnd, rec] : t.windows)
        if (rec.className == key && !rec.destroying) return hwnd;
    return 0;
}

bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    uint32_t owner = 0;
    {
        Tables& t = TheTables();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.windows.find(hwnd);
        if (it == t.windows.end() || it->second.destroying) return false;
        owner = it->second.owner;
    }
    return PostToThread(owner, MSG{hwnd, msg, wParam, lParam});
}

intptr_t SendMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    WndProc proc = ProcOf(hwnd);
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

intptr_t DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    // A message that outlived its window goes nowhere.
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

intptr_t DefWindowProc(HWND hwnd, uint32_t msg, uintptr_t /*wParam*/, intptr_t /*lParam*/) {
    if (msg == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
}

uintptr_t GetWindowUserData(HWND hwnd) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? 0 : it->second.userData;
}

void SetWindowUserData(HWND hwnd, uintptr_t value) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.windows.find(hwnd);
    if (it != t.windows.end()) it->second.userData = value;
}

}  // namespace vplat
