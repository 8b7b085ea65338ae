/*
 * Counts network start-ups for the whole process under one lock. The first NetStartup sets up the
 * utility helpers and ignores SIGPIPE, keeping the previous action. The last matching NetCleanup
 * puts that action back and tears the helpers down. Init and Done tie a module's lifetime to this
 * count, and the module instance pointer is held atomically.
 */
#include "Lb/LbNet/CLbNetModule.h"

#include <signal.h>

#include <atomic>

#include "Lb/LbUtils/CLbLock.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

std::atomic<CLbNetModule*> g_pNetModule{nullptr};

CLbLock& NetLock() {
    // The lock is made on first use and never destroyed, so a start-up or clean-up call during
    // process exit still finds it.
    static CLbLock* lock = new CLbLock();
    return *lock;
}
// The number of start-ups not yet matched by a clean-up.
int32_t g_nStartupCount = 0;
// The SIGPIPE action in force before the first start-up; the last clean-up restores it.
struct sigaction g_OldSigPipe;
bool g_bSigPipeSaved = false;

}  // namespace

CLbNetModule* CLbNetModule::GetInstance() { return g_pNetModule.load(); }
void CLbNetModule::SetInstance(CLbNetModule* module) { g_pNetModule.store(module); }

const STLbErrorTableEntry CLbNetModule::s_ErrorCodeTable[] = {{0, 0, nullptr}};

const STLbErrorTableEntry CLbNetModule::s_ErrorMessageTable[] = {
    {10, 0, "Cannot create a TCP/IP socket."},
    {20, 0, "Cannot create a UDP/IP socket."},
    {30, 0, "Cannot bind to \"%s\"."},
    {40, 0, "Cannot connect to \"%s\" with ip address of \"%s\"."},
    {50, 0, "Cannot listen on \"%s\"."},
    {60, 0, "Cannot accept on \"%s\"."},
    {70, 0, "Cannot shutdown on \"%s\"."},
    {80, 0, "Cannot close socket."},
    {90, 0, "Cannot get socket option."},
    {100, 0, "Cannot set socket option."},
    {110, 0, "Cannot read on \"%s\"."},
    {120, 0, "Cannot receive socket data on \"%s\"."},
    {130, 0, "Cannot send socket data."},
    {140, 0, "Cannot send socket data to \"%s\"."},
    {150, 0, "Cannot obtain local IP address."},
    {160, 0, "Cannot obtain remote IP address."},
    {170, 0, "Cannot set socket to blocking or non-blocking."},
    {0, 0, nullptr},
};

const STLbErrorTableEntry* CLbNetModule::GetErrorCodeTable() const { return s_ErrorCodeTable; }
const STLbErrorTableEntry* CLbNetModule::GetErrorMessageTable() const { return s_ErrorMessageTable; }

uint32_t CLbNetModule::NetStartup() {
    CLbSafeLock guard(NetLock());
    // Only the call that moves the count from 0 to 1 does the work; later calls just count and
    // report success.
    if (++g_nStartupCount > 1) return 0;
    LbHelpersInitialize();
    // Nothing to start on this platform; a peer that resets a stream must not kill the
    // process with SIGPIPE (sends also pass MSG_NOSIGNAL).
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, &g_OldSigPipe) != 0) return 10091;  // WSASYSNOTREADY
    g_bSigPipeSaved = true;
    return 0;
}

void CLbNetModule::NetCleanup() {
    CLbSafeLock guard(NetLock());
    // A clean-up with no start-up left to match is ignored, so the count never goes below zero.
    if (g_nStartupCount <= 0) return;
    // This is a post-decrement: with two start-ups, the first clean-up takes the count from 2 to 1
    // and returns, and only the second one goes on.
    if (g_nStartupCount-- != 1) return;
    if (g_bSigPipeSaved) {
        sigaction(SIGPIPE, &g_OldSigPipe, nullptr);
        g_bSigPipeSaved = false;
    }
    LbHelpersUninitialize();
}

// Init succeeds only when the counted start-up returned 0.
bool CLbNetModule::Init() { return NetStartup() == 0; }
void CLbNetModule::Done() { NetCleanup(); }
