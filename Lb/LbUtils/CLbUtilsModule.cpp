/*
 * Keeps the utilities module's process-wide instance pointer, its two fixed error tables, and its
 * setup and teardown hooks. Init resets the module name and initializes the error stack. Done
 * undoes both in reverse order, so Init comes first. ThreadDetach frees only the calling thread's
 * error stack. Code rows point into the message table by number: the code row carrying 20 is
 * answered by the message row keyed 20.
 */
#include "Lb/LbUtils/CLbUtilsModule.h"

#include <atomic>

#include "Lb/LbUtils/CLbErrorStack.h"

namespace {
// Atomic, so that GetInstance and SetInstance may run on different threads without a data race. It
// stays null until SetInstance stores a module.
std::atomic<CLbUtilsModule*> g_pUtilsModule{nullptr};
}

CLbUtilsModule* CLbUtilsModule::GetInstance() { return g_pUtilsModule.load(); }
// Stores the pointer as given and takes no ownership of it. Storing null clears it, and
// GetInstance then answers null.
void CLbUtilsModule::SetInstance(CLbUtilsModule* module) { g_pUtilsModule.store(module); }

// The second field of each row names a message row by its first field. Not every message row is
// reached from here: 30 and 70, for example, appear only in the message table.
const STLbErrorTableEntry CLbUtilsModule::s_ErrorCodeTable[] = {
    {0x80070057u, 20, nullptr},  {0x80004005u, 10, nullptr},  {0x83980001u, 40, nullptr},
    {0x83980002u, 50, nullptr},  {0x83980003u, 60, nullptr},  {0x830A0001u, 35, nullptr},
    {0x830A0003u, 290, nullptr}, {0x830A0004u, 350, nullptr}, {0, 0, nullptr},
};

// Rows containing %s are format texts whose arguments come from the caller. The row keyed 390 has
// three %s and so needs three arguments in that order.
const STLbErrorTableEntry CLbUtilsModule::s_ErrorMessageTable[] = {
    {20, 0, "E_INVALIDARG. Detected internal failure. An invalid argument was detected as being passed to a function."},
    {10, 0, "E_FAIL. An unspecified failure has occured."},
    {40, 0,
     "E_LB_INVALID_OBJECT_STATE. Detected internal failure. An object was detected as being in an invalid state. "
     "Standard recovery attempted."},
    {50, 0,
     "E_LB_OBJECT_NOT_READY. Detected internal failure. An attempt to call a method on an object was made using a "
     "method that was not available yet. Standard recovery attempted."},
    {60, 0,
     "E_LB_OBJECT_DEJA_VU. Detected internal failure. An attempt was made to call a object method (or a related "
     "method) that was already called."},
    {30, 0, "Unable to expand \"%s\", which might contain environment variables."},
    {35, 0, "E_LB_UNABLE_TO_DELETE_FILE. Unable to expand environment variables."},
    {70, 0, "Unable to delete file \"%s\"."},
    {80, 0, "Unable to delete directory \"%s\" because search path \"%s\" was not found."},
    {90, 0, "Unable to delete sub directory \"%s\" from directory \"%s\"."},
    {100, 0, "Unable to delete file \"%s\" from directory \"%s\"."},
    {110, 0, "Unable to delete directory \"%s\" because search path \"%s\" is not readable."},
    {120, 0, "Unable to delete directory \"%s\" because of a sharing violation."},
    {130, 0, "Unable to delete directory \"%s\" because current directory was not allowed to be changed."},
    {140, 0, "Unable to delete directory \"%s\" and the reason is unknown."},
    {150, 0, "Unable to create directory \"%s\"."},
    {160, 0, "Unable to copy file from \"%s\" to \"%s\"."},
    {170, 0, "Unable to copy directory from \"%s\" to \"%s\" because search path \"%s\" could not be read."},
    {180, 0, "Unable to copy directory from \"%s\" to \"%s\" because directory \"%s\" could not be created."},
    {190, 0, "Unable to copy directory from \"%s\" to \"%s\"."},
    {200, 0, "Unable to move file from \"%s\" to \"%s\"."},
    {210, 0, "Unable to touch file \"%s\"."},
    {220, 0, "Unable to obtain temporary directory."},
    {230, 0, "Unable to create temporary file name."},
    {240, 0, "Unable to obtain current directory."},
    {250, 0, "Unable to set current directory to \"%s\"."},
    {260, 0, "Unable to lookup file \"%s\" because cannot obtain current directory."},
    {270, 0, "Unable to lookup file \"%s\"."},
    {280, 0, "Unable to lookup file \"%s\" because cannot obtain system directory."},
    {290, 0, "Unable to lookup file."},
    {300, 0, "Can not obtain a handle to current process."},
    {310, 0, "Can not obtain the directory location of the running process."},
    {320, 0, "Can not create a backup file of \"%s\" to file named \"%s\"."},
    {330, 0, "Can not obtain system directory."},
    {340, 0, "Can not obtain Windows directory."},
    {350, 0, "Can not obtain file times."},
    {360, 0, "Can not get file times for \"%s\" as file does not exist."},
    {370, 0, "Can not get file times for \"%s\" as file cannot be openned."},
    {380, 0, "Can not get file times for \"%s\"."},
    {390, 0, "Can not compare file times for \"%s\" and \"%s\" because \"%s\" could not be read."},
    {0, 0, nullptr},
};

// The tables are fixed, so they answer also before the attach walk hands them over.
const STLbErrorTableEntry* CLbUtilsModule::GetErrorCodeTable() const { return s_ErrorCodeTable; }
const STLbErrorTableEntry* CLbUtilsModule::GetErrorMessageTable() const { return s_ErrorMessageTable; }

// Always answers true, whatever the two calls do.
bool CLbUtilsModule::Init() {
    LbModuleNameReset();
    LbErrorStackInitialize();
    return true;
}

void CLbUtilsModule::Done() {
    // Reports and releases the calling thread's stack, then frees the slot.
    LbErrorStackUninitialize();
    // The name is reset after the stack teardown, the reverse of Init's order.
    LbModuleNameReset();
}

// The same error-stack call that ThreadStart makes as each library thread ends.
void CLbUtilsModule::ThreadDetach() { LbErrorStackThreadDetach(); }
