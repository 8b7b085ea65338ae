// fuzz-sources: SIPClient/ui/dialogs SIPClient/ui/helpers SIPClient/app/settings SIPClient/app/account SIPClient/app/account/record SIPClient/app/http SIPClient/app/logging SIPClient/app/text Lb/LbUtils Lb/LbNet platform
// fuzz-max-len: 8192
// fuzz-libs: -lcurl
// libFuzzer target for the answers of the provisioning service and the login servers: any text
// is read (success, failure text, welcome page), its commands for the system store dropped, the
// rest applied (to no store: the command walk runs, nothing is written) and, as provisioning
// data, its country list read back from a store that holds the text. Any crash, leak or undefined
// behaviour is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SIPClient/app/settings/CQspSettingsStore.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/ui/dialogs/QspAccountAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        // The user's store is never found: every read falls through to the INI texts.
        setenv("VANTRO_HKCU_FILE", "/nonexistent/vantro-fuzz/hkcu", 1);
        setenv("VANTRO_HKLM_FILE", "/nonexistent/vantro-fuzz/hklm", 1);
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char*>(data), size);

    TQspSettingsMap answer(true, 101, 11);
    const TQspAccountAnswer read = QspReadAccountAnswer(text.c_str(), &answer);
    (void)read.failure.GetLength();
    (void)read.welcomeURL.GetLength();
    CQspSettingsStore::SetInstance(nullptr);
    QspApplyAnswerCommands(&answer, nullptr);

    CQspSettingsStore store;
    QspParseIniText(text.c_str(), &store.GetIniMap(), false, false);
    CQspSettingsStore::SetInstance(&store);
    const TQspCountryList countries = QspReadCountryList();
    if (countries.names.size() != countries.codes.size() || countries.names.size() > kQspMaxCountries) std::abort();
    if (!countries.names.empty() && countries.selected >= countries.names.size()) std::abort();
    CQspSettingsStore::SetInstance(nullptr);
    return 0;
}
