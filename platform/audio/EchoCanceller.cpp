#include "platform/audio/EchoCanceller.h"

#include <speex/speex_echo.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"
#include "platform/TrustedLibrary.h"

namespace vplat::audio {

namespace {

// Capture passed on as it came in.
void CopyThrough(const int16_t* input, int16_t* output, int32_t count) {
    if (count > 0) std::memmove(output, input, static_cast<size_t>(count) * sizeof(int16_t));
}

class CPassThroughAEC final : public IAECObject {
public:
    int32_t Initialise(int32_t) override { return 0; }
    int32_t ProcessCapture(const int16_t* input, int16_t* output, int32_t count, int32_t) override {
        CopyThrough(input, output, count);
        return 0;
    }
    int32_t TakeFarEnd(const int16_t*, int32_t) override { return 0; }
    int32_t Reserved() override { return 0; }
    void Release() override { delete this; }
};

// The far end is queued as written; capture takes it back in step, so the queue's front is
// what the speaker is playing about now (the device queue's depth is the lag). The adaptive
// filter covers the room's echo path on top of that.
class CSpeexAEC final : public IAECObject {
public:
    ~CSpeexAEC() {
        if (m_state != nullptr) speex_echo_state_destroy(m_state);
    }
    int32_t Initialise(int32_t sampleRate) override {
        if (m_state != nullptr) speex_echo_state_destroy(m_state);
        m_nRate = sampleRate > 0 ? sampleRate : 8000;
        m_state = speex_echo_state_init(kFrame, m_nRate / 8);  // 125 ms tail
        if (m_state == nullptr) return -1;
        speex_echo_ctl(m_state, SPEEX_ECHO_SET_SAMPLING_RATE, &m_nRate);
        m_far.clear();
        return 0;
    }
    int32_t ProcessCapture(const int16_t* input, int16_t* output, int32_t count, int32_t) override {
        if (m_state == nullptr || count != kFrame) {
            CopyThrough(input, output, count);
            return 0;
        }
        int16_t far[kFrame];
        for (int32_t i = 0; i < kFrame; ++i) {
            far[i] = m_far.empty() ? 0 : m_far.front();
            if (!m_far.empty()) m_far.pop_front();
        }
        speex_echo_cancellation(m_state, input, far, output);
        return 0;
    }
    int32_t TakeFarEnd(const int16_t* samples, int32_t count) override {
        for (int32_t i = 0; i < count; ++i) m_far.push_back(samples[i]);
        // More than a second ahead means capture stopped; keep the newest.
        while (m_far.size() > static_cast<size_t>(m_nRate)) m_far.pop_front();
        return 0;
    }
    int32_t Reserved() override { return 0; }
    void Release() override { delete this; }

private:
    static constexpr int32_t kFrame = 80;
    SpeexEchoState* m_state = nullptr;
    int32_t m_nRate = 8000;
    std::deque<int16_t> m_far;
};

std::string ReadPlugInPath() {
    vplat::HKEY key = 0;
    if (vplat::RegOpenKeyEx(vplat::HKEY_LOCAL_MACHINE, kEchoPlugInKey, vplat::KEY_READ, &key) != vplat::ERROR_SUCCESS)
        return {};
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string path;
    if (vplat::RegQueryValueEx(key, kEchoPlugInValue, &type, &data) == vplat::ERROR_SUCCESS && type == vplat::REG_SZ) {
        // Stored as UTF-16; a path outside ASCII is refused rather than guessed at.
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            const unsigned unit = data[i] | (data[i + 1] << 8);
            if (unit == 0) break;
            if (unit >= 0x80) {
                path.clear();
                break;
            }
            path.push_back(static_cast<char>(unit));
        }
    }
    vplat::RegCloseKey(key);
    return path;
}

// The library stays loaded for the process: objects it made may outlive any one caller.
PFNGetAECObject PlugInEntry() {
    static std::once_flag once;
    static PFNGetAECObject entry = nullptr;
    std::call_once(once, [] {
        const std::string path = ReadPlugInPath();
        std::string resolved;
        if (!vplat::IsTrustedLibraryFile(path, nullptr, &resolved)) return;
        vplat::HMODULE library = vplat::LoadLibrary(resolved.c_str());
        if (library == nullptr) return;
        entry = reinterpret_cast<PFNGetAECObject>(vplat::GetProcAddress(library, "GetAECObject"));
        if (entry == nullptr) vplat::FreeLibrary(library);
    });
    return entry;
}

}  // namespace

IAECObject* CreateEchoCanceller(TEchoCancellerKind kind) {
    IAECObject* made = nullptr;
    if (kind == TEchoCancellerKind::Speex) {
        made = new (std::nothrow) CSpeexAEC();
    } else if (kind == TEchoCancellerKind::PlugIn) {
        PFNGetAECObject entry = PlugInEntry();
        if (entry != nullptr) made = entry();
    }
    if (made == nullptr) made = new CPassThroughAEC();
    return made;
}

}  // namespace vplat::audio
