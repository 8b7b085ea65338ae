/*
 * Holds the process-wide codec module pointer and the module's setup, which applies the library's
 * encoder hints while holding the module lock.
 */
#include "Lb/LbCodec/CLbCodecModule.h"

#include <atomic>

#include "Lb/LbUtils/CLbLock.h"
#include "codecs/voicepacket/vpk.h"

namespace {
// Atomic so GetInstance and SetInstance may run on different threads.
std::atomic<CLbCodecModule*> g_pCodecModule{nullptr};
CLbLock s_moduleLock;
}  // namespace

CLbCodecModule* CLbCodecModule::GetInstance() { return g_pCodecModule.load(); }
void CLbCodecModule::SetInstance(CLbCodecModule* module) { g_pCodecModule.store(module); }

// Each table is a single all-zero row.
const STLbErrorTableEntry CLbCodecModule::s_ErrorCodeTable[] = {{0, 0, nullptr}};
const STLbErrorTableEntry CLbCodecModule::s_ErrorMessageTable[] = {{0, 0, nullptr}};

const STLbErrorTableEntry* CLbCodecModule::GetErrorCodeTable() const { return s_ErrorCodeTable; }
const STLbErrorTableEntry* CLbCodecModule::GetErrorMessageTable() const { return s_ErrorMessageTable; }

// Every encoder in the process starts with the full-quality searches.
bool CLbCodecModule::Init() {
    CLbSafeLock guard(s_moduleLock);
    vpkHint(1, 0);
    return true;
}
// Nothing is undone at shutdown.
void CLbCodecModule::Done() {}
