// fuzz-sources: SIPClient/ui/lists SIPClient/ui/menu SIPClient/app SIPClient/app/settings SIPClient/app/program SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging SIPClient/app/text SIPClient/sip/message Lb/LbUtils Lb/LbNet Lb/LbCodec platform
// fuzz-max-len: 4096
// fuzz-libs: -lcurl
// libFuzzer target for the address book import: any file gives entries with a name, and what
// it gives writes out in the program's own format and reads back to the very same entries.
// The first byte chooses the name order and the dialling prefix and postfix; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SIPClient/ui/lists/QspAddressBookFile.h"

namespace {
std::vector<TQspPhoneBookEntry> Import(const char* data, size_t size, const TQspImportOptions& options) {
    std::vector<TQspPhoneBookEntry> out;
    QspParseAddressBookText(data, size, 7, options, [&](const TQspPhoneBookEntry& entry) { out.push_back(entry); });
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TQspImportOptions options;
    options.nameOrder = data[0] & 3;
    if (data[0] & 4) options.prefix = "9,\"";
    if (data[0] & 8) options.postfix = " #";
    const auto entries = Import(reinterpret_cast<const char*>(data + 1), size - 1, options);
    for (const TQspPhoneBookEntry& entry : entries)
        if (entry.name.IsEmpty()) abort();

    const CLbString text = QspBuildAddressBookText(entries);
    const auto again = Import(text.GetUTF8(), static_cast<size_t>(text.GetLength()), TQspImportOptions());
    if (again.size() != entries.size()) abort();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TQspPhoneBookEntry& a = entries[i];
        const TQspPhoneBookEntry& b = again[i];
        if (a.proxyId != b.proxyId || a.type != b.type || a.name != b.name || a.address != b.address ||
            a.speedDial != b.speedDial)
            abort();
    }
    return 0;
}
