#pragma once
// Base of the application module and of the library modules. (Declarations the error
// stack and strings rely on; the module owner completes this class.)
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbString.h"

// One pair of an error table; tables end with {0, 0}.
struct STLbErrorTableEntry {
    uint32_t first;    // error code (code table) or message id (message table)
    uint32_t second;   // message id (code table); unused in the message table
    const char* text;  // message text (message table only)
};

class CLbModuleBase : public CLbReference {
public:
    // Error-code table (code -> message id) and error-message table (id -> text).
    virtual const STLbErrorTableEntry* GetErrorCodeTable() const = 0;
    virtual const STLbErrorTableEntry* GetErrorMessageTable() const = 0;
    // Instance handle for resources (unused on this platform; kept for the call shape).
    virtual void* GetResourceInstance() const { return nullptr; }

    // The message text for a code from this module's tables; false when there is none.
    bool FindErrorMessage(uint32_t code, CLbString* out) const;
    // The text registered for a message id; false when there is none.
    bool FindMessageText(uint32_t id, CLbString* out) const;

    // The process-wide module name.
    static CLbString GetName();
    static void SetName(const char* name);
};
