#pragma once
#include "Lb/LbUtils/CLbModuleBase.h"

// The codec library module (process-wide singleton while attached): sets the process-wide
// encoder hints at start. Its tables are empty.
class CLbCodecModule : public CLbModuleBase {
public:
    static CLbCodecModule* GetInstance();
    static void SetInstance(CLbCodecModule* module);
    const STLbErrorTableEntry* GetErrorCodeTable() const override;
    const STLbErrorTableEntry* GetErrorMessageTable() const override;

    bool Init() override;
    void Done() override;

    static const STLbErrorTableEntry s_ErrorCodeTable[];
    static const STLbErrorTableEntry s_ErrorMessageTable[];
};
