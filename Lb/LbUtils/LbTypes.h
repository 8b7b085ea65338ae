/*
 * Gives Windows-style integer, result-code and GUID types to code that does not include the
 * platform headers. The result macros are defined only where S_OK is not already defined. GUIDs
 * compare by their bytes.
 */
#pragma once
// Basic Windows-compatible types used across the library and the program.
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint32_t DWORD;
typedef int32_t HRESULT;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;

#ifndef S_OK
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
// Success means a non-negative code, so S_FALSE counts as success; every E_ code has its top bit
// set and is negative.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

// GUID in Windows layout: Data1..Data3 as numbers, Data4 as bytes.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
typedef GUID IID;

// A byte comparison is exact because the four fields fill 16 bytes with no padding, which the
// static_assert checks.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// {00000000-0000-0000-C000-000000000046}
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
