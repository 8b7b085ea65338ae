/*
 * Loads outside diagnostic sink libraries and passes the library's reports on to them.
 * LbLoadErrorSinks reads a string value under a registry key path, which LbSetErrorSinkRegistryKey
 * may change beforehand. LbLoadErrorSink loads that library and gets the sink from its exported
 * LbGetErrorSink, and AddEntry appends it to a singly linked list shared by the whole process.
 * Each notify function wraps its argument in a small notifier object, and LbErrorSinkNotifyAll
 * walks the list under a shared lock, calling the notifier once per sink. LbReleaseErrorSinks
 * empties the list, releases each sink and frees its library.
 */
#include "Lb/LbUtils/LbErrorSink.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"
#include "platform/TrustedLibrary.h"

#define LB_ERROR_SINK_UNIT LB_UNIT_PATH_UTILS("LbErrorSink.cpp")

// Set by a successful library load and by the test install, cleared only by the test reset;
// LbReportUnhandledException builds no text while it is false.
std::atomic<bool> g_bErrorSinkLogging{false};

// One node of the sink list; entries added by the test install carry a null library.
struct STLbErrorSinkEntry {
    vplat::HMODULE library;
    ILbErrorSink* sink;
    STLbErrorSinkEntry* next;
};

namespace {

// Room for 779 UTF-16 characters and the terminating NUL.
constexpr size_t kKeyPathCapacity = 780;

// Opened under HKEY_LOCAL_MACHINE by LbLoadErrorSinks, so a new path only matters before the first
// load (or after the test reset).
std::string g_keyPath = "Software\\ErrorSinks\\ErrorSinks";
// Set before the key is opened, so a missing key or library is not retried on the next call.
bool g_bLoaded = false;
STLbErrorSinkEntry* g_pSinks = nullptr;

// Sinks report from many threads at once while tests and shut-down change the list:
// readers share the lock, changes take it alone.
std::shared_mutex& SinkListLock() {
    static std::shared_mutex lock;
    return lock;
}

// A sink that throws from every call must not drive the catch-all report into itself.
thread_local bool t_bReportingFault = false;

// Notify runs once per entry that has a sink, and Done follows it for that same entry; the default
// Done does nothing, so only the release notifier changes entries.
class ILbErrorSinkNotifier {
public:
    virtual void Done(STLbErrorSinkEntry*) {}
    virtual void Notify(ILbErrorSink* sink) = 0;

protected:
    ~ILbErrorSinkNotifier() = default;
};

template <typename T>
class CLbInternalNotifyMessageType final : public ILbErrorSinkNotifier {
public:
    CLbInternalNotifyMessageType(T text, T detail, uint32_t value) : m_text(text), m_detail(detail), m_value(value) {}
    // A null detail reaches the sink as an empty string, while the text is passed on unchanged.
    void Notify(ILbErrorSink* sink) override { sink->NotifyMessage(m_text, m_detail ? m_detail : "", m_value); }

private:
    T m_text;
    T m_detail;
    uint32_t m_value;
};

template <typename T>
class CLbInternalNotifyType;

template <>
class CLbInternalNotifyType<const CLbErrorStack::STLbErrorStackElement*> final : public ILbErrorSinkNotifier {
public:
    explicit CLbInternalNotifyType(const CLbErrorStack::STLbErrorStackElement* record) : m_record(record) {}
    void Notify(ILbErrorSink* sink) override { sink->NotifyErrorStackElement(m_record); }

private:
    const CLbErrorStack::STLbErrorStackElement* m_record;
};

template <>
class CLbInternalNotifyType<const CLbErrorStack*> final : public ILbErrorSinkNotifier {
public:
    explicit CLbInternalNotifyType(const CLbErrorStack* stack) : m_stack(stack) {}
    void Notify(ILbErrorSink* sink) override { sink->NotifyErrorStack(m_stack); }

private:
    const CLbErrorStack* m_stack;
};

// Done frees the library and deletes the entry, so it may only run on entries already taken off
// the list, as LbReleaseErrorSinks does.
class CLbInternalNotifyRelease final : public ILbErrorSinkNotifier {
public:
    void Notify(ILbErrorSink* sink) override { sink->Release(); }
    void Done(STLbErrorSinkEntry* entry) override {
        entry->sink = nullptr;
        vplat::FreeLibrary(entry->library);
        entry->library = nullptr;
        delete entry;
    }
};

// Walks the list; the next entry is taken first so Done may free the current one.
void LbErrorSinkNotifyAll(ILbErrorSinkNotifier* notifier) {
    // The quick test runs without the lock while the list may be changing.
    if (std::atomic_ref<STLbErrorSinkEntry*>(g_pSinks).load(std::memory_order_acquire) == nullptr) return;
    // The failure is only recorded inside the loop and reported after the shared lock is dropped,
    // because the report itself walks the list again.
    bool faulted = false;
    int faultLine = 0;
    {
        std::shared_lock<std::shared_mutex> guard(SinkListLock());
        STLbErrorSinkEntry* entry = g_pSinks;
        while (entry != nullptr) {
            STLbErrorSinkEntry* next = entry->next;
            if (entry->sink != nullptr) {
                try {
                    notifier->Notify(entry->sink);
                } catch (...) {
                    // One throwing sink must not keep the others from their report.
                    faulted = true;
                    faultLine = __LINE__;
                }
                notifier->Done(entry);
            }
            entry = next;
        }
    }
    // The report goes back through LbErrorSinkNotifyMessage; if the same sink throws again, the
    // flag stops this thread from reporting recursively without end.
    if (faulted && !t_bReportingFault) {
        t_bReportingFault = true;
        LbReportUnhandledException(LB_ERROR_SINK_UNIT, faultLine);
        t_bReportingFault = false;
    }
}

// Key paths arrive as UTF-8; the limit counts UTF-16 units, and a character that would not
// fit whole is left out.
std::string CutToKeyPathCapacity(const char* text) {
    std::string out;
    size_t units = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        size_t len = 1;
        size_t need = 1;
        if (*p >= 0xF0) {
            len = 4;
            need = 2;
        } else if (*p >= 0xE0) len = 3;
        else if (*p >= 0xC0) len = 2;
        size_t have = 0;
        while (have < len && p[have] != 0) ++have;
        // The limit is checked before appending, so the output never goes past 779 units.
        if (units + need > kKeyPathCapacity - 1) break;
        out.append(reinterpret_cast<const char*>(p), have);
        units += need;
        p += have;
    }
    return out;
}

// Reads little-endian pairs up to the first zero unit, ignoring an odd last byte.
std::string Utf16LeToUtf8(const std::vector<uint8_t>& data) {
    std::u16string wide;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        wide.push_back(c);
    }
    std::string out;
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t cp = wide[i];
        // A high surrogate followed by a low one joins into one code point, for example D800 DC00
        // gives 0x10000, written as F0 90 80 80. An unpaired surrogate is encoded as a three-byte
        // sequence as it stands.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void AddEntry(STLbErrorSinkEntry* entry) {
    std::unique_lock<std::shared_mutex> guard(SinkListLock());
    STLbErrorSinkEntry** tail = &g_pSinks;
    while (*tail != nullptr) tail = &(*tail)->next;
    // The release store pairs with the acquire load in the lock-free empty test of
    // LbErrorSinkNotifyAll.
    std::atomic_ref<STLbErrorSinkEntry*>(*tail).store(entry, std::memory_order_release);
}

}  // namespace

void LbSetErrorSinkRegistryKey(const char* keyPath) {
    try {
        // A null path keeps the current key path.
        if (keyPath == nullptr) return;
        g_keyPath = CutToKeyPathCapacity(keyPath);
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
}

void LbLoadErrorSinks() {
    vplat::HKEY key = 0;
    try {
        if (g_bLoaded) return;
        g_bLoaded = true;
        if (vplat::RegOpenKeyEx(vplat::HKEY_LOCAL_MACHINE, g_keyPath.c_str(), vplat::KEY_READ, &key) !=
            vplat::ERROR_SUCCESS) {
            key = 0;
            return;
        }
        vplat::RegKeyInfo info;
        // Only a key that has at least one value is enumerated.
        if (vplat::RegQueryInfoKey(key, &info) == vplat::ERROR_SUCCESS && info.values > 0) {
            // The first string value in index order names the library; later ones are not read.
            for (uint32_t index = 0;; ++index) {
                std::string name;
                uint32_t type = 0;
                std::vector<uint8_t> data;
                vplat::LSTATUS rc = vplat::RegEnumValue(key, index, &name, &type, &data);
                if (rc != vplat::ERROR_SUCCESS) break;
                // Values that are not strings are skipped; the loop ends at the first string value
                // or when enumeration fails.
                if (type != vplat::REG_SZ) continue;
                std::string path = Utf16LeToUtf8(data);
                STLbErrorSinkEntry* entry = LbLoadErrorSink(path.c_str());
                // The returned entry is not yet listed; appending it is left to the caller.
                if (entry != nullptr) AddEntry(entry);
                break;
            }
        }
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
    if (key != 0) vplat::RegCloseKey(key);
}

STLbErrorSinkEntry* LbLoadErrorSink(const char* libraryPath) {
    vplat::HMODULE library = nullptr;
    ILbErrorSink* sink = nullptr;
    try {
        // Code we run in-process: besides coming only from the read-only system store, a file
        // anyone may change is refused.
        std::string resolved;
        if (libraryPath == nullptr || !vplat::IsTrustedLibraryFile(libraryPath, nullptr, &resolved)) return nullptr;
        library = vplat::LoadLibrary(resolved.c_str());
        if (library == nullptr) return nullptr;
        auto getSink = reinterpret_cast<PFNLbGetErrorSink>(vplat::GetProcAddress(library, "LbGetErrorSink"));
        if (getSink == nullptr) {
            vplat::FreeLibrary(library);
            return nullptr;
        }
        sink = getSink();
        if (sink == nullptr) {
            vplat::FreeLibrary(library);
            return nullptr;
        }
        // The logging flag turns on as soon as a sink object exists, before the entry is
        // allocated.
        g_bErrorSinkLogging = true;
        auto* entry = new (std::nothrow) STLbErrorSinkEntry{library, sink, nullptr};
        if (entry == nullptr) {
            sink->Release();
            vplat::FreeLibrary(library);
            return nullptr;
        }
        return entry;
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
    return nullptr;
}

// Detaching the whole list under the exclusive lock first waits for notifiers already walking it,
// and the sinks are then released outside the lock.
void LbReleaseErrorSinks() {
    try {
        // Taken off the list first, so a sink that reports while it is released finds none.
        STLbErrorSinkEntry* entry = nullptr;
        {
            std::unique_lock<std::shared_mutex> guard(SinkListLock());
            entry = g_pSinks;
            std::atomic_ref<STLbErrorSinkEntry*>(g_pSinks).store(nullptr, std::memory_order_release);
        }
        CLbInternalNotifyRelease notifier;
        while (entry != nullptr) {
            STLbErrorSinkEntry* next = entry->next;
            if (entry->sink != nullptr) {
                try {
                    notifier.Notify(entry->sink);
                } catch (...) {
                    // The library is freed all the same.
                }
            }
            // Done runs for every entry, even one whose sink is null, so each library is freed and
            // each node deleted.
            notifier.Done(entry);
            entry = next;
        }
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
}

void LbErrorSinkNotifyMessage(const char* text, const char* detail, uint32_t value) {
    try {
        CLbInternalNotifyMessageType<const char*> notifier(text, detail, value);
        LbErrorSinkNotifyAll(&notifier);
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
}

void LbErrorSinkNotifyErrorStackElement(const CLbErrorStack::STLbErrorStackElement* record) {
    try {
        CLbInternalNotifyType<const CLbErrorStack::STLbErrorStackElement*> notifier(record);
        LbErrorSinkNotifyAll(&notifier);
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
}

void LbErrorSinkNotifyErrorStack(const CLbErrorStack* stack) {
    try {
        CLbInternalNotifyType<const CLbErrorStack*> notifier(stack);
        LbErrorSinkNotifyAll(&notifier);
    }
    LB_CATCH_ALL(LB_ERROR_SINK_UNIT)
}

void LbErrorSinkInstallForTest(ILbErrorSink* sink) {
    if (sink == nullptr) return;
    // This uses a throwing new, so an allocation failure leaves the list unchanged and propagates
    // to the caller.
    auto* entry = new STLbErrorSinkEntry{nullptr, sink, nullptr};
    g_bErrorSinkLogging = true;
    AddEntry(entry);
}

// Releasing first, then clearing the flags, lets a later LbLoadErrorSinks read the registry again
// from scratch.
void LbErrorSinkResetLoadedForTest() {
    LbReleaseErrorSinks();
    g_bErrorSinkLogging = false;
    g_bLoaded = false;
}

void LbReportUnhandledException(const char* unitPath, int line) {
    if (!g_bErrorSinkLogging) return;
    try {
        std::string text = "FATAL: UNHANDLED EXCEPTION ON ";
        text += unitPath != nullptr ? unitPath : "";
        text += " LINE ";
        text += std::to_string(line);
        LbErrorSinkNotifyMessage(text.c_str(), nullptr, 0);
    } catch (...) {
        // Nothing is left to report to.
    }
}
