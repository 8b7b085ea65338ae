#pragma once
// The per-thread error stack: failing library operations push a record that stays
// until the stack is reported to the error sinks and cleared.
#include <cstdint>

#include "Lb/LbUtils/LbTypes.h"
#include "platform/Clock.h"

class CLbModuleBase;

class CLbErrorStack {
public:
    // Field order and widths are part of the contract with sink libraries
    // (pointers at full width on this build).
    struct STLbErrorStackElement {
        uint32_t code;
        char* description;
        uint32_t level;
        char* message;
        char* moduleName;
        char* extraText;
        uint32_t extraValue;
        STLbErrorStackElement* next;
        uint32_t threadId;
        uint32_t processId;
        uint32_t stackSerial;
        vplat::SystemTime time;
    };

    CLbErrorStack();
    virtual ~CLbErrorStack();

    void Clear();
    const STLbErrorStackElement* GetAt(uint32_t index) const;
    uint32_t GetCount() const { return m_nCount; }
    uint32_t GetTopCode() const;
    uint32_t GetTopLevel() const;
    void Append(STLbErrorStackElement* record);

    uint32_t m_nCount;
    STLbErrorStackElement* m_pFirst;
    uint32_t m_nThreadId;
    uint32_t m_nProcessId;
    uint32_t m_nSerial;
};

bool LbErrorStackInitialize();
void LbErrorStackUninitialize();
void LbErrorStackThreadDetach();
CLbErrorStack* LbErrorStackGet();
CLbErrorStack* LbErrorStackGetOrCreate();
void LbErrorStackReportAndClear();
// code -1 = the newest record's code; level 0 = the newest record's level.
void LbErrorStackPush(bool clearFirst, uint32_t code, const char* description, uint32_t level, CLbModuleBase* module,
                      const char* extraText = nullptr, uint32_t extraValue = 0);

// Error-code helpers used by file and socket failures.
inline uint32_t LbWin32ErrorCode(uint32_t e) { return 0x80070000u | e; }
inline uint32_t LbSocketErrorCode(uint32_t e) { return 0x83000000u | e; }
