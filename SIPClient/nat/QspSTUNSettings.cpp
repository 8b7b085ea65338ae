/*
 * Gathers what the STUN clients read from settings and the look-ups built on it.
 * QspReadSTUNSettings pulls each value from the application settings and installs the process-wide
 * integrity key. QspResolveSTUNServers turns the server names into addresses through ResolveOne,
 * trying SRV records first and plain host resolution second. QspDiscoverNATAddressByHTTP fetches a
 * page and passes its text to QspParseNATAddressReply to extract an IPv4 address.
 */
#include "SIPClient/nat/QspSTUNSettings.h"

#include <cstring>

#include "Lb/LbNet/CLbDns.h"
#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/http/QspHttpRequest.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/nat/TSTUNMessage.h"

namespace {

constexpr uint16_t kDefaultSTUNPort = 3478;
constexpr uint32_t kSRVWaitMs = 800;
constexpr const char* kIntegrityKeySetting = "STUN:IntegrityKey";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void ResolveOne(const CLbString& name, const CLbIpAddressList& dnsServers, CLbIpAddressList* servers) {
    if (name.IsEmpty()) return;
    CLbIpAddressList found;
    // SRV is tried only for a name, not a dotted address, and only when DNS servers were given;
    // otherwise the host look-up below is the only path.
    if (!LbIsNumericHost(name) && !dnsServers.IsEmpty()) {
        LbDnsResolveSRV("_stun._udp.", name.GetUTF8(), dnsServers, &found, 0, kSRVWaitMs);
    }
    // When SRV is skipped or finds nothing, the name is resolved as a host and each address gets
    // port 3478.
    if (found.IsEmpty()) LbResolveHost(name.GetUTF8(), &found, kDefaultSTUNPort, false);
    // Appends rather than replaces, so resolving the primary and then the secondary keeps the
    // primary's addresses at the head.
    servers->AddTailList(&found);
}

}  // namespace

TQspSTUNSettings QspReadSTUNSettings() {
    TQspSTUNSettings s;
    s.primaryServer = QspGetSettingString(CLbString("STUN:PrimarySTUNServer"), CLbString());
    // An empty primary server falls back to the Burrows host setting; if both are empty the
    // primary stays empty and ResolveOne skips it.
    if (s.primaryServer.IsEmpty()) s.primaryServer = QspGetSettingString(CLbString("burrows:BurrowsHost"), CLbString());
    s.secondaryServer = QspGetSettingString(CLbString("STUN:SecondarySTUNServer"), CLbString());
    s.resendIntervalMs =
        static_cast<uint32_t>(QspGetSettingInt(CLbString("STUN:ResendSTUNMessagesFrequencyInMilliseconds"), 200));
    s.maxRetries = static_cast<uint32_t>(QspGetSettingInt(CLbString("STUN:MaxSTUNMessageRetries"), 5));
    s.forcedFirewallType = QspGetSettingInt(CLbString("STUN:ForceFirewallType"), -1);
    s.backupNATIPServer = QspGetSettingString(CLbString("STUN:BackupDiscoverNATIPServer"), CLbString());
    s.firstKeepAliveDurationMs =
        static_cast<uint32_t>(QspGetSettingInt(CLbString("settings:FrequencySendUDPKeepAliveMessagesToProxy"), 1000));

    // The key is an installation's to choose, so it lives where users cannot change it.
    CLbString key;
    CQspSettingsStore* store = CQspSettingsStore::GetInstance();
    CLbString root = store != nullptr ? store->GetRegistryRoot() : CLbString(CQspSettingsStore::kDefaultRegistryRoot);
    // A failed registry read clears the key, and SetIntegrityKey then installs
    // kDefaultIntegrityKey in its place.
    if (!LbRegReadString(HKEY_LOCAL_MACHINE, root, CLbString(kIntegrityKeySetting), key)) key.Empty();
    // The key is process-wide: every TSTUNMessage encoded or decoded afterwards signs and checks
    // MESSAGE-INTEGRITY with it.
    TSTUNMessage::SetIntegrityKey(key);
    return s;
}

bool QspSTUNServersAreNumeric(const TQspSTUNSettings& settings) {
    return (settings.primaryServer.IsEmpty() || LbIsNumericHost(settings.primaryServer)) &&
           (settings.secondaryServer.IsEmpty() || LbIsNumericHost(settings.secondaryServer));
}

void QspResolveSTUNServers(CLbIpAddressList* servers, const TQspSTUNSettings& settings,
                           const CLbIpAddressList& dnsServers) {
    if (servers == nullptr) return;
    servers->RemoveAll();
    ResolveOne(settings.primaryServer, dnsServers, servers);
    ResolveOne(settings.secondaryServer, dnsServers, servers);
}

bool QspParseNATAddressReply(const char* reply, uint32_t length, CLbIpAddress* address) {
    if (address == nullptr) return false;
    address->Clear();
    if (reply == nullptr) return false;
    static const char kPhrase[] = "Your ip is ";
    const uint32_t phraseLength = sizeof(kPhrase) - 1;
    uint32_t start = 0;
    uint32_t end = length;
    bool phrase = false;
    // Searches for the phrase at every offset; the loop bound keeps memcmp inside length, so a
    // reply shorter than the phrase simply has no phrase.
    for (uint32_t i = 0; i + phraseLength <= length; ++i) {
        if (std::memcmp(reply + i, kPhrase, phraseLength) == 0) {
            start = i + phraseLength;
            phrase = true;
            break;
        }
    }
    while (start < end && IsSpace(reply[start])) ++start;
    if (phrase) {
        end = start;
        while (end < length && ((reply[end] >= '0' && reply[end] <= '9') || reply[end] == '.')) ++end;
    } else {
        while (end > start && IsSpace(reply[end - 1])) --end;
    }
    uint32_t value = 0;
    if (!LbParseDottedQuad(reply + start, end - start, &value) || value == 0) return false;
    address->Set(value, 0);
    return true;
}

bool QspDiscoverNATAddressByHTTP(CLbIpAddress* address, const CLbString& url) {
    if (address == nullptr) return false;
    address->Clear();
    if (url.IsEmpty()) return false;
    unsigned char* reply = nullptr;
    uint32_t replyLength = 0;
    if (!QspHttpRequest(url, nullptr, 0, &reply, &replyLength, 0, false, nullptr, nullptr)) return false;
    bool ok = QspParseNATAddressReply(reinterpret_cast<const char*>(reply), replyLength, address);
    LbHeapFree(&reply);
    return ok;
}

bool QspIsAddressInList(const CLbIpAddressList& list, const CLbIpAddress& address) {
    // Linear walk; the address and the port must both match, so the same host on another port is
    // not found.
    for (auto* node = list.GetHeadPosition(); node != nullptr; node = node->pNext) {
        if (node->value.GetAddress() == address.GetAddress() && node->value.GetPort() == address.GetPort()) return true;
    }
    return false;
}
