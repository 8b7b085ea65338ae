#pragma once
// Registry access: each call opens the key, does one job, closes it again and answers with
// a plain success flag. Names are UTF-8 text; strings are stored as UTF-16 with their NUL.
// Nothing is reported through the error stack for these ordinary failures.
#include <cstdint>

#include "Lb/LbUtils/CLbList.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"
#include "platform/Registry.h"

using vplat::HKEY;
using vplat::HKEY_CURRENT_USER;
using vplat::HKEY_LOCAL_MACHINE;
using vplat::REG_BINARY;
using vplat::REG_DWORD;
using vplat::REG_EXPAND_SZ;
using vplat::REG_MULTI_SZ;
using vplat::REG_SZ;

// REG_SZ or REG_EXPAND_SZ (unexpanded); the output is left as it was on failure.
bool LbRegReadString(HKEY root, const CLbString& path, const CLbString& name, CLbString& value);
// REG_BINARY or REG_MULTI_SZ: a new zero-filled heap block (release with LbHeapFree)
// and its length. Both outputs are cleared first.
bool LbRegReadBinary(HKEY root, const CLbString& path, const CLbString& name, BYTE** data, DWORD* size);
bool LbRegReadDword(HKEY root, const CLbString& path, const CLbString& name, DWORD& value);

// Writers create the key and every missing key above it.
bool LbRegWriteString(HKEY root, const CLbString& path, const CLbString& name, const CLbString& value);
bool LbRegWriteBinary(HKEY root, const CLbString& path, const CLbString& name, const BYTE* data, DWORD size);
bool LbRegWriteDword(HKEY root, const CLbString& path, const CLbString& name, DWORD value);

bool LbRegDeleteValue(HKEY root, const CLbString& path, const CLbString& name);
// Deletes the key and everything below it; true when the key itself was deleted.
bool LbRegDeleteKeyRecursive(HKEY root, const CLbString& path);

// Enumerations append to the caller's lists; they never empty them first.
bool LbRegEnumSubKeys(HKEY root, const CLbString& path, CLbList<CLbString>& names);
bool LbRegEnumValues(HKEY root, const CLbString& path, CLbList<CLbString>& names, CLbList<unsigned long>& types);
bool LbRegGetValueList(HKEY root, const CLbString& path, DWORD type, CLbList<CLbString>& names);
