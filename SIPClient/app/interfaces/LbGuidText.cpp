/*
 * Matches an IID against GUID text digit pair by digit pair without building a string, and uses
 * that match as the QueryInterface test for interfaces that name themselves by text.
 */
#include "SIPClient/app/interfaces/LbGuidText.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool LbIsGuidText(const char* text, const IID& iid) {
    if (text == nullptr) return false;
    // The text lists Data1..Data3 most significant digit first; the IID holds them as
    // little-endian numbers, so build the memory image in that order.
    uint8_t expected[16];
    // For IID_IQspUSB, Data1 0x0D285B7D gives 0D 28 5B 7D, the order its text lists them.
    expected[0] = static_cast<uint8_t>(iid.Data1 >> 24);
    expected[1] = static_cast<uint8_t>(iid.Data1 >> 16);
    expected[2] = static_cast<uint8_t>(iid.Data1 >> 8);
    expected[3] = static_cast<uint8_t>(iid.Data1);
    expected[4] = static_cast<uint8_t>(iid.Data2 >> 8);
    expected[5] = static_cast<uint8_t>(iid.Data2);
    expected[6] = static_cast<uint8_t>(iid.Data3 >> 8);
    expected[7] = static_cast<uint8_t>(iid.Data3);
    for (int i = 0; i < 8; ++i) expected[8 + i] = iid.Data4[i];

    int count = 0;
    int high = -1;
    // Two hex digits make a byte and each byte is checked as soon as it is complete, so the first
    // wrong pair ends the scan.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '{' || *p == '}' || *p == '-') continue;
        int v = HexValue(*p);
        if (v < 0 || count >= 16) return false;
        if (high < 0) {
            high = v;
            continue;
        }
        if (static_cast<uint8_t>(high * 16 + v) != expected[count]) return false;
        ++count;
        high = -1;
    }
    // A lone trailing digit leaves high set and fails.
    return count == 16 && high < 0;
}

HRESULT LbQueryInterfaceByText(const IID& iid, void** out, const char* iidText, void* self, void* iface) {
    if (out == nullptr) return E_NOINTERFACE;
    // IID_IUnknown is answered before any text is read, so it yields self even when iidText is
    // null.
    if (iid == IID_IUnknown) {
        *out = self;
        return S_OK;
    }
    if (!LbIsGuidText(iidText, iid)) return E_NOINTERFACE;
    *out = iface;
    return S_OK;
}
