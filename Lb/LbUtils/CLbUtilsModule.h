#pragma once
#include "Lb/LbUtils/CLbModuleBase.h"

// The utilities library module (process-wide singleton while attached).
class CLbUtilsModule : public CLbModuleBase {
public:
    static CLbUtilsModule* GetInstance();
    static void SetInstance(CLbUtilsModule* module);
    const STLbErrorTableEntry* GetErrorCodeTable() const override;
    const STLbErrorTableEntry* GetErrorMessageTable() const override;
};
