#pragma once
#include <cstdint>

#include "Lb/LbUtils/CLbModuleBase.h"

// The network library module (process-wide singleton while attached). Its start-up and
// clean-up are counted: only the first start and the last clean-up do the work.
class CLbNetModule : public CLbModuleBase {
public:
    static CLbNetModule* GetInstance();
    static void SetInstance(CLbNetModule* module);
    const STLbErrorTableEntry* GetErrorCodeTable() const override;
    const STLbErrorTableEntry* GetErrorMessageTable() const override;

    bool Init() override;
    void Done() override;

    // The counted network start-up: 0 on success, else the error number.
    static uint32_t NetStartup();
    static void NetCleanup();

    static const STLbErrorTableEntry s_ErrorCodeTable[];
    static const STLbErrorTableEntry s_ErrorMessageTable[];
};
