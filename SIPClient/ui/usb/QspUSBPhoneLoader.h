#pragma once
// Finding and loading USB handset plug-ins. The list comes only from the system's read-only
// settings store: a name or path the user's own store holds never decides what code runs.
#include <string>
#include <vector>

#include "SIPClient/ui/usb/QspUSBPhonePlugin.h"
#include "platform/DynamicLibrary.h"

inline constexpr const char* kQspUSBPhonesKey = "SOFTWARE\\Dialbeck\\Vantro\\USBPhones";

struct TQspUSBPhoneEntry {
    std::string name;
    std::string path;
};

// The handsets of the system store's list, in the list's order.
std::vector<TQspUSBPhoneEntry> QspReadUSBPhoneList();

// Loads the plug-in at `path` and asks it for a device. On success the library is returned and
// *device set; otherwise null, nothing stays loaded and `reason` says why.
vplat::HMODULE QspLoadUSBPhonePlugin(const std::string& path, const QspUSBPhoneSink* sink, QspUSBPhoneDevice** device,
                                     std::string* reason);
