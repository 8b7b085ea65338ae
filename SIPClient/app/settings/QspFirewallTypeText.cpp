/*
 * Maps a firewall type number to its display text by reading one "ui_messages" setting for each
 * type.
 */
#include "SIPClient/app/settings/QspFirewallTypeText.h"

#include "SIPClient/app/settings/QspSettings.h"

CLbString QspGetFirewallTypeText(uint32_t firewallType) {
    static const char* const kKeys[] = {
        "ui_messages:FirewallOpenIP",
        "ui_messages:FirewallFullConeNAT",
        "ui_messages:FirewallRestrictedConeNAT",
        "ui_messages:FirewallPortRestrictedConeNAT",
        "ui_messages:FirewallSymmetricNAT",
        "ui_messages:FirewallRestrictedFirewall",
        "ui_messages:FirewallSymmetricFirewall",
        "ui_messages:FirewallBlockedNAT",
        "ui_messages:FirewallBurrowsWithoutRTP",
        "ui_messages:FirewallBurrowsWithRTP",
        "ui_messages:FirewallSingleMappedPortSymmetricNAT",
        "ui_messages:FirewallPortRestrictedSingleMappedPortSymmetricNAT",
        "ui_messages:FirewallSingleMappedPortSymmetricFirewall",
        "ui_messages:FirewallPortRestrictedSingleMappedPortSymmetricFirewall",
        "ui_messages:FirewallNotDiscoveredNAT",
    };
    // The bound keeps types past the 15 keys from indexing outside the table: type 4 reads
    // "ui_messages:FirewallSymmetricNAT", and type 15 returns empty without a lookup. A missing
    // setting also gives empty, because the default passed is empty.
    if (firewallType >= sizeof(kKeys) / sizeof(kKeys[0])) return CLbString();
    return QspGetSettingString(CLbString(kKeys[firewallType]), CLbString());
}
