// The built-in menu definition (resource 100) parsed and built into the whole item tree over the
// built-in settings, as the loader thread does once at start. Target: under 20 ms.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/ui/menu/CQspRootMenu2.h"
#include "SIPClient/ui/menu/IQspRootMenuHost.h"

namespace {

std::string Resource(uint32_t id) {
    uint32_t size = 0;
    BYTE* bytes = QspLoadResourceBytes(id, &size);
    std::string text = bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
    LbHeapFree(&bytes);
    return text;
}

// Points an environment variable elsewhere for one scope (programs that later benchmarks start
// inherit the environment).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had) {
            m_old = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

void BM_MenuBuildBuiltIn(benchmark::State& state) {
    // A store of its own with registry files that do not exist: every read falls to the INI text.
    ScopedEnv user("VANTRO_HKCU_FILE", "/nonexistent/vantro-bench/hkcu");
    ScopedEnv system("VANTRO_HKLM_FILE", "/nonexistent/vantro-bench/hklm");
    CQspSettingsStore store;
    CQspSettingsStore::SetInstance(&store);
    const std::string defaults = Resource(130);
    QspParseIniText(defaults.c_str(), &store.GetIniMap(), false, false);
    const std::string menu = Resource(100);

    size_t items = 0;
    for (auto _ : state) {
        CQspRootMenu2 root(nullptr);
        if (!root.LoadFromText(menu.c_str())) {
            state.SkipWithError("the built-in menu did not build");
            break;
        }
        items = 0;
        for (const CQspMenu2* item = root.GetFirstChild(); item != nullptr; item = item->GetNextInTree()) {
            ++items;
        }
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["definition_bytes"] = static_cast<double>(menu.size());
    CQspSettingsStore::SetInstance(nullptr);
}
BENCHMARK(BM_MenuBuildBuiltIn)->Unit(benchmark::kMillisecond);

// Hears the loader's announcement.
class LoadedHost : public IQspRootMenuHost {
public:
    uint64_t GetTickMs() override { return 0; }
    bool IsHeadless() override { return true; }
    void NotifyMenuLoaded() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bLoaded = true;
        m_loaded.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_loaded.wait(lock, [&] { return m_bLoaded; });
        m_bLoaded = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_loaded;
    bool m_bLoaded = false;
};

// The same build as the program starts it: on the loader thread, from its start to the
// announcement the user interface waits for.
void BM_MenuLoadOnThread(benchmark::State& state) {
    ScopedEnv user("VANTRO_HKCU_FILE", "/nonexistent/vantro-bench/hkcu");
    ScopedEnv system("VANTRO_HKLM_FILE", "/nonexistent/vantro-bench/hklm");
    CQspSettingsStore store;
    CQspSettingsStore::SetInstance(&store);
    const std::string defaults = Resource(130);
    QspParseIniText(defaults.c_str(), &store.GetIniMap(), false, false);
    const std::string menu = Resource(100);

    LoadedHost host;
    for (auto _ : state) {
        CQspRootMenu2 root(nullptr, &host);
        auto* text = static_cast<uint8_t*>(LbHeapAlloc(menu.size() + 1));
        std::memcpy(text, menu.c_str(), menu.size() + 1);
        if (!root.StartLoading(text)) {
            state.SkipWithError("the loader did not start");
            break;
        }
        host.Wait();
    }
    CQspSettingsStore::SetInstance(nullptr);
}
BENCHMARK(BM_MenuLoadOnThread)->Unit(benchmark::kMillisecond);

}  // namespace
