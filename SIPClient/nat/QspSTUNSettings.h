#pragma once
// What the STUN clients take from the settings, read in one place so the clients themselves
// can be driven by tests with plain values, and the two look-ups they share: the STUN servers
// (SRV first, then the name as a host) and the external address by HTTP when STUN fails.
#include <cstdint>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/CLbString.h"

struct TQspSTUNSettings {
    CLbString primaryServer;                   // "STUN:PrimarySTUNServer"; empty: the Burrows host
    CLbString secondaryServer;                 // "STUN:SecondarySTUNServer"
    uint32_t resendIntervalMs = 200;           // "STUN:ResendSTUNMessagesFrequencyInMilliseconds"
    uint32_t maxRetries = 5;                   // "STUN:MaxSTUNMessageRetries"
    int32_t forcedFirewallType = -1;           // "STUN:ForceFirewallType"; -1 = discover
    CLbString backupNATIPServer;               // "STUN:BackupDiscoverNATIPServer": a URL
    uint32_t firstKeepAliveDurationMs = 1000;  // "settings:FrequencySendUDPKeepAliveMessagesToProxy"
};

// Reads the settings above (the primary server already replaced by the Burrows host when it is
// empty) and installs the integrity key of the read-only system store ("STUN:IntegrityKey",
// default "Dizere") for every STUN message of the process.
TQspSTUNSettings QspReadSTUNSettings();

// The STUN servers to ask, primary first: each non-empty name is looked up as the SRV name
// "_stun._udp." + name at the given DNS servers (a name that is already a dotted address is
// taken as it stands), else resolved as a host with port 3478. The list is emptied first.
void QspResolveSTUNServers(CLbIpAddressList* servers, const TQspSTUNSettings& settings,
                           const CLbIpAddressList& dnsServers);
// True when the servers named need no DNS: each is empty or a dotted address.
bool QspSTUNServersAreNumeric(const TQspSTUNSettings& settings);

// The external address from the reply of the backup URL (settings.backupNATIPServer); cleared
// and false when the URL is empty, the request fails or the reply holds no IPv4 literal.
bool QspDiscoverNATAddressByHTTP(CLbIpAddress* address, const CLbString& url);

// The address in a reply: the dotted IPv4 text after "Your ip is " (past white space), or the
// whole reply (white space around it ignored) when that phrase is absent. Only a literal of four
// decimal parts 0-255 is taken; anything else gives false and leaves the address cleared. Names
// in the reply are never resolved.
bool QspParseNATAddressReply(const char* reply, uint32_t length, CLbIpAddress* address);

// True when the list holds an address equal to address (address and port).
bool QspIsAddressInList(const CLbIpAddressList& list, const CLbIpAddress& address);
