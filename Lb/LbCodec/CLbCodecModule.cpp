#include "Lb/LbCodec/CLbCodecModule.h"

#include <atomic>

namespace {
std::atomic<CLbCodecModule*> g_pCodecModule{nullptr};
}

CLbCodecModule* CLbCodecModule::GetInstance() { return g_pCodecModule.load(); }
void CLbCodecModule::SetInstance(CLbCodecModule* module) { g_pCodecModule.store(module); }

const STLbErrorTableEntry CLbCodecModule::s_ErrorCodeTable[] = {{0, 0, nullptr}};
const STLbErrorTableEntry CLbCodecModule::s_ErrorMessageTable[] = {{0, 0, nullptr}};

const STLbErrorTableEntry* CLbCodecModule::GetErrorCodeTable() const { return s_ErrorCodeTable; }
const STLbErrorTableEntry* CLbCodecModule::GetErrorMessageTable() const { return s_ErrorMessageTable; }

// The codec cores keep no process-wide state that needs starting yet.
bool CLbCodecModule::Init() { return true; }
void CLbCodecModule::Done() {}
