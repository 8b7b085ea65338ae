#pragma once
// What the run-time menu lists need of the system around them. The program uses
// CQspSystemMenuListsHost; tests put in their own names and switches.
#include <string>
#include <vector>

class IQspMenuListsHost {
public:
    // Product names of the sound devices of one direction; index i names wave device i.
    virtual std::vector<std::string> GetAudioDeviceNames(bool capture) = 0;
    // The USB handsets of the system's read-only list, in its order.
    virtual std::vector<std::string> GetUSBPhoneNames() = 0;
    // Whether the program starts with the user's desktop session.
    virtual bool IsLaunchAtStartup() = 0;

protected:
    ~IQspMenuListsHost() = default;
};
