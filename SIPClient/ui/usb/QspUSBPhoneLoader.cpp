/*
 * Reads the list of handset plug-ins from the machine-wide settings store and loads one of them.
 * QspReadUSBPhoneList yields name and path pairs. QspLoadUSBPhonePlugin takes one path and checks,
 * in order, the file, that the library loads, the entry export, that a device was made and the
 * device's layout. Every failure after the load frees the library again, so only a fully accepted
 * device leaves it loaded.
 */
#include "SIPClient/ui/usb/QspUSBPhoneLoader.h"

#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "platform/TrustedLibrary.h"

std::vector<TQspUSBPhoneEntry> QspReadUSBPhoneList() {
    std::vector<TQspUSBPhoneEntry> list;
    CLbList<CLbString> names;
    // A missing or unreadable key yields an empty list rather than an error.
    if (!LbRegGetValueList(HKEY_LOCAL_MACHINE, kQspUSBPhonesKey, REG_SZ, names)) return list;
    for (auto* pos = names.GetHeadPosition(); pos != nullptr;) {
        CLbString name = names.GetNext(pos);
        CLbString path;
        // A value that cannot be read as text is skipped; the remaining handsets are still listed.
        if (!LbRegReadString(HKEY_LOCAL_MACHINE, kQspUSBPhonesKey, name, path)) continue;
        list.push_back({name.GetUTF8(), path.GetUTF8()});
    }
    return list;
}

vplat::HMODULE QspLoadUSBPhonePlugin(const std::string& path, const QspUSBPhoneSink* sink, QspUSBPhoneDevice** device,
                                     std::string* reason) {
    *device = nullptr;
    std::string resolved;
    // The library is loaded from the resolved path the check returns, not from the path as written
    // in the store.
    if (!vplat::IsTrustedLibraryFile(path, reason, &resolved)) return nullptr;
    vplat::HMODULE library = vplat::LoadLibrary(resolved.c_str());
    if (library == nullptr) {
        *reason = "the library does not load";
        return nullptr;
    }
    auto entry = reinterpret_cast<PFNQspGetUSBPhoneInterface>(vplat::GetProcAddress(library, QSP_USB_PHONE_ENTRY_NAME));
    if (entry == nullptr) {
        *reason = "no " QSP_USB_PHONE_ENTRY_NAME " export";
        vplat::FreeLibrary(library);
        return nullptr;
    }
    QspUSBPhoneDevice* made = nullptr;
    entry(sink, &made);
    if (made == nullptr) {
        *reason = "no device";
        vplat::FreeLibrary(library);
        return nullptr;
    }
    // A device of another layout cannot be called safely, only given back (Release has been
    // at the same place since the first version).
    if (made->version != QSP_USB_PHONE_ABI_VERSION || made->size < sizeof(QspUSBPhoneDevice)) {
        *reason = "interface version " + std::to_string(made->version) + " is not supported";
        // Release is called only when the record is long enough to hold that pointer, so a short
        // record is never read past its declared size.
        if (made->size >= offsetof(QspUSBPhoneDevice, Release) + sizeof(made->Release) && made->Release != nullptr)
            made->Release(made);
        vplat::FreeLibrary(library);
        return nullptr;
    }
    *device = made;
    return library;
}
