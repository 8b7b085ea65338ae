#pragma once
#include "Lb/LbUtils/CLbModuleBase.h"

// The utilities library module (process-wide singleton while attached): owns the
// process-wide module name and the thread-local slot of the per-thread error stack.
class CLbUtilsModule : public CLbModuleBase {
public:
    static CLbUtilsModule* GetInstance();
    static void SetInstance(CLbUtilsModule* module);
    const STLbErrorTableEntry* GetErrorCodeTable() const override;
    const STLbErrorTableEntry* GetErrorMessageTable() const override;

    bool Init() override;
    void Done() override;
    void ThreadDetach() override;

    static const STLbErrorTableEntry s_ErrorCodeTable[];
    static const STLbErrorTableEntry s_ErrorMessageTable[];
};
