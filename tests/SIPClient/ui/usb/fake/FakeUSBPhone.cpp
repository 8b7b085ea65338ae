// A handset plug-in for the tests: it records every call the module makes on its device, and
// the test makes it report hook changes, keys and events through exports of its own.
//
// A test that runs the whole program drives it from outside the process instead: with
// $VANTRO_FAKE_USB_PHONE_COMMANDS naming a file, each tick of the module's timer carries out the
// lines appended to it since ("offhook", "onhook", "key <c>", "event <id>"), and with
// $VANTRO_FAKE_USB_PHONE_TRACE naming a file, every call the device sees and every command done
// is appended to that, one per line.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "SIPClient/ui/usb/QspUSBPhonePlugin.h"

namespace {

std::mutex g_lock;
std::string g_log;
const QspUSBPhoneSink* g_sink = nullptr;
std::atomic<bool> g_stormRunning{false};
std::thread g_storm;
int g_detect = 1;
uint32_t g_version = QSP_USB_PHONE_ABI_VERSION;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void Log(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log += line + ";";
    static const std::string trace = Environment("VANTRO_FAKE_USB_PHONE_TRACE");
    if (!trace.empty()) std::ofstream(trace, std::ios::app) << line << "\n" << std::flush;
}

// The outside commands, read on the module's thread only (from the timer's message).
std::streamoff g_commandsRead = 0;

void RunCommand(const std::string& line) {
    if (line == "offhook") {
        g_sink->NotifyOffHook(g_sink->context);
    } else if (line == "onhook") {
        g_sink->NotifyOnHook(g_sink->context);
    } else if (line.size() == 5 && line.compare(0, 4, "key ") == 0) {
        g_sink->NotifyKey(g_sink->context, line[4]);
    } else if (line.compare(0, 6, "event ") == 0) {
        g_sink->NotifyEvent(g_sink->context, static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 10)),
                            nullptr);
    } else {
        Log("unknown command " + line);
        return;
    }
    Log("done " + line);
}

void RunNewCommands() {
    static const std::string path = Environment("VANTRO_FAKE_USB_PHONE_COMMANDS");
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(g_commandsRead)) return;
    std::string line;
    // Only whole lines: the test may be halfway through writing the next one.
    while (std::getline(in, line) && !in.eof()) {
        g_commandsRead += static_cast<std::streamoff>(line.size()) + 1;
        RunCommand(line);
    }
}

void StopStorm() {
    g_stormRunning = false;
    if (g_storm.joinable()) g_storm.join();
}

int Detect(QspUSBPhoneDevice*) {
    Log("Detect");
    return g_detect;
}
void Release(QspUSBPhoneDevice* self) {
    Log("Release");
    delete self;
}
uint32_t GetTimerInterval(QspUSBPhoneDevice*) { return 50; }
// The default speaker and microphone (-1) become device 7 while the handset is in use.
int32_t MapAudioDeviceID(QspUSBPhoneDevice*, int32_t id) { return id == -1 ? 7 : id; }
int Open(QspUSBPhoneDevice*, void*, uintptr_t window) {
    Log(window != 0 ? "Open" : "Open without window");
    return 1;
}
void Close(QspUSBPhoneDevice*) {
    StopStorm();
    Log("Close");
}
constexpr uint32_t kTimerMessage = 0x0113;
intptr_t HandleWindowMessage(QspUSBPhoneDevice*, const QspUSBPhoneMessage* message, int*) {
    if (message->message == kTimerMessage) RunNewCommands();
    return 0;
}
void Poll(QspUSBPhoneDevice*) { Log("Poll"); }
void SetRing(QspUSBPhoneDevice*, int ring) { Log("SetRing " + std::to_string(ring)); }
void SetOption(QspUSBPhoneDevice*, uint32_t id, void* data) {
    Log("SetOption " + std::to_string(id) + " " + std::to_string(*static_cast<uint8_t*>(data)));
    g_sink->FreeOptionData(g_sink->context, id, data);
}
void EventDone(QspUSBPhoneDevice*, uint32_t id, void*) { Log("EventDone " + std::to_string(id)); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void QspGetUSBPhoneInterface(const QspUSBPhoneSink* sink,
                                                                    QspUSBPhoneDevice** device) {
    g_sink = sink;
    auto* made = new QspUSBPhoneDevice{};
    made->size = sizeof *made;
    made->version = g_version;
    made->Detect = &Detect;
    made->Release = &Release;
    made->GetTimerInterval = &GetTimerInterval;
    made->MapAudioDeviceID = &MapAudioDeviceID;
    made->Open = &Open;
    made->Close = &Close;
    made->HandleWindowMessage = &HandleWindowMessage;
    made->Poll = &Poll;
    made->SetRing = &SetRing;
    made->SetOption = &SetOption;
    made->EventDone = &EventDone;
    *device = made;
    Log("Created");
}

// What the device heard since the last call, each call followed by ';'.
__attribute__((visibility("default"))) size_t FakePhone_TakeLog(char* out, size_t capacity) {
    std::lock_guard<std::mutex> guard(g_lock);
    const size_t n = g_log.size() < capacity - 1 ? g_log.size() : capacity - 1;
    std::memcpy(out, g_log.data(), n);
    out[n] = 0;
    g_log.clear();
    return n;
}
__attribute__((visibility("default"))) void FakePhone_SetDetect(int detect) { g_detect = detect; }
__attribute__((visibility("default"))) void FakePhone_SetVersion(uint32_t version) { g_version = version; }
__attribute__((visibility("default"))) void FakePhone_OffHook() { g_sink->NotifyOffHook(g_sink->context); }
__attribute__((visibility("default"))) void FakePhone_OnHook() { g_sink->NotifyOnHook(g_sink->context); }
__attribute__((visibility("default"))) void FakePhone_Key(char key) { g_sink->NotifyKey(g_sink->context, key); }
__attribute__((visibility("default"))) void FakePhone_Event(uint32_t id, void* data) {
    g_sink->NotifyEvent(g_sink->context, id, data);
}
// Keys and events from a thread of the plug-in's own until Close; `started` is set once the
// first pair has gone through the sink.
__attribute__((visibility("default"))) void FakePhone_StartKeyStorm(std::atomic<int>* started) {
    g_stormRunning = true;
    g_storm = std::thread([started] {
        while (g_stormRunning) {
            g_sink->NotifyKey(g_sink->context, '5');
            g_sink->NotifyEvent(g_sink->context, QSP_USB_EVENT_CALL, nullptr);
            started->store(1);
        }
    });
}

}  // extern "C"
