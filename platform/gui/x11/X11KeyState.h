#pragma once
// The physical keyboard and mouse buttons as the X server sees them, whichever client has the
// focus. It has an X connection of its own, so it may be asked from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

struct _XDisplay;

namespace vplat {

class X11KeyState {
public:
    // Takes over `keyDpy` and closes it when done.
    explicit X11KeyState(_XDisplay* keyDpy) : m_keyDpy(keyDpy) {}
    ~X11KeyState();
    X11KeyState(const X11KeyState&) = delete;
    X11KeyState& operator=(const X11KeyState&) = delete;

    bool IsKeyDown(uint32_t vk);

private:
    std::vector<uint8_t> KeycodesOf(uint32_t vk);

    _XDisplay* m_keyDpy;
    std::mutex m_keyMutex;
    std::map<uint32_t, std::vector<uint8_t>> m_keycodes;
};

}  // namespace vplat
