#pragma once
// What a person is told on standard output when the phone starts: which settings files it
// read, where it listens, each account's state (complete and used, or what it lacks), settings
// keys it does not know, a settings folder it cannot write, and how to stop it.
#include <string>
#include <vector>

struct TQspStartupFacts {
    std::vector<std::string> settingsFiles;         // the local INI files read, in load order
    std::vector<std::string> unknownKeys;           // "Usrename (in <file>)"
    std::vector<std::string> exposedPasswordFiles;  // files with a password others may read
    std::string listenSIP;                          // "address:port" of the socket
    std::string advertisedSIP;                      // what peers are told when the socket takes any address
    std::string listenRTP;
    std::string registryStore;     // the user's settings store file
    std::string unwritableFolder;  // empty when changes can be saved
};

// One line per account that has any of its keys set: its address and whether it is used, or
// the keys it lacks (an account without DisplayName, Domain or Username is never used).
std::vector<std::string> QspDescribeAccounts();

// Keys under [general] of an INI text that the program never reads (typing mistakes such as
// "Usrename"); account keys may carry their number 1-10.
std::vector<std::string> QspUnknownGeneralKeys(const char* iniText);

// True when an INI text sets a password under [general] (any account's).
bool QspIniHasPassword(const char* iniText);

// The folder of `storeFile` when changes cannot be written there (nor the folder made); empty
// when they can.
std::string QspUnwritableSettingsFolder(const std::string& storeFile);

// The start-up lines, in the order they are printed.
std::vector<std::string> QspStartupSummary(const TQspStartupFacts& facts);
