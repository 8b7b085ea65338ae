#pragma once
// Interface identifiers are kept as GUID text ("{0748D919-D117-4e0b-9835-04F37942A5E5}");
// QueryInterface compares a binary IID against that text.
#include "Lb/LbUtils/LbTypes.h"

// True when `text` names exactly `iid`: braces and hyphens are skipped, hex digits of either
// case make the 16 bytes, compared in GUID memory order (Data1..Data3 as numbers). Any other
// character, fewer than 16 bytes or anything after the sixteenth byte is a mismatch.
bool LbIsGuidText(const char* text, const IID& iid);

// The QueryInterface test shared by the proxies' and the modules' interface helpers: null
// out gives E_NOINTERFACE; IID_IUnknown stores `self`; the IID named by `iidText` stores
// `iface`; anything else E_NOINTERFACE. No reference is taken.
HRESULT LbQueryInterfaceByText(const IID& iid, void** out, const char* iidText, void* self, void* iface);
