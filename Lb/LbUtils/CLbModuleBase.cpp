/*
 * Holds the state that each module carries through its phases, plus one process-wide module name
 * guarded by a lock. InitInstance and InitInstanceArgs copy the command line into m_pszCommandLine
 * and point m_ppArgv into that copy, and FreeArguments releases both before each refill and on
 * destruction. Initialize selects and loads the error sinks, then calls AttachNotify and Init. Run
 * hands the arguments to the virtual Run, and Shutdown reverses Initialize by calling Done and
 * then AttachNotify(false). The two error tables chain an error code to a message id and then to a
 * text.
 */
#include "Lb/LbUtils/CLbModuleBase.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/CriticalSection.h"

namespace {

// The name lives for the whole process: the lock is made on first use rather than by the
// utilities module, so a report made before that module attaches cannot touch a dead lock.
vplat::CriticalSection& NameLock() {
    // Made once and never deleted, so the lock stays usable until the process ends.
    static vplat::CriticalSection* lock = new vplat::CriticalSection();
    return *lock;
}
// Owned copy of the process-wide name; read and replaced only under NameLock.
char* g_pszModuleName = nullptr;

// Returns null when allocation fails; text must not be null.
char* DuplicateModuleText(const char* text) {
    size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Only space and tab separate arguments; a newline is part of an argument.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The copy is made inside the lock, so a concurrent SetName cannot free the string while it is
// being copied.
CLbString CLbModuleBase::GetName() {
    CLbString name;
    NameLock().Enter();
    if (g_pszModuleName) name = g_pszModuleName;
    NameLock().Leave();
    return name;
}

void CLbModuleBase::SetName(const char* name) {
    // The copy is allocated before the lock is taken. A null name or a failed copy leaves the name
    // unset, and GetName then returns an empty string.
    char* copy = name ? DuplicateModuleText(name) : nullptr;
    NameLock().Enter();
    delete[] g_pszModuleName;
    g_pszModuleName = copy;
    NameLock().Leave();
}

void LbModuleNameReset() { CLbModuleBase::SetName(nullptr); }

CLbModuleBase::CLbModuleBase()
    : m_hInstance(kNoHandle), m_nParentValue(kNoHandle), m_bFlagA(0), m_bAttached(0), m_nShowCommand(5), m_nArgc(0),
      m_ppArgv(nullptr), m_pszCommandLine(nullptr), m_bLeaveOutFirstArgument(0), m_pErrorCodeTable(nullptr),
      m_pErrorMessageTable(nullptr) {}

// Only the argument array and the command-line copy are owned and freed here.
CLbModuleBase::~CLbModuleBase() { FreeArguments(); }

int CLbModuleBase::Run(int, char**) { return 0; }
bool CLbModuleBase::Init() { return true; }
void CLbModuleBase::Done() {}
void CLbModuleBase::Idle() {}
void CLbModuleBase::ThreadDetach() {}
const char* CLbModuleBase::GetErrorSinkRegistryKey() const { return nullptr; }
bool CLbModuleBase::AttachNotify(bool, bool) { return true; }

void CLbModuleBase::SetErrorTables(const STLbErrorTableEntry* codeTable, const STLbErrorTableEntry* messageTable) {
    m_pErrorCodeTable = codeTable;
    m_pErrorMessageTable = messageTable;
}

bool CLbModuleBase::FindMessageText(uint32_t id, CLbString* out) const {
    const STLbErrorTableEntry* table = GetErrorMessageTable();
    if (!table) return false;
    // Walks up to the terminating {0, 0} entry. An entry whose id matches but has no text is
    // skipped, and the search goes on.
    for (; table->first != 0 || table->second != 0; ++table) {
        if (table->first == id && table->text) {
            if (out) *out = table->text;
            return true;
        }
    }
    return false;
}

bool CLbModuleBase::FindErrorMessage(uint32_t code, CLbString* out) const {
    const STLbErrorTableEntry* table = GetErrorCodeTable();
    if (!table) return false;
    for (; table->first != 0 || table->second != 0; ++table) {
        // The first matching code decides the result. If its message id has no text, the result is
        // false, and later code entries are not tried.
        if (table->first == code) return FindMessageText(table->second, out);
    }
    return false;
}

void CLbModuleBase::FreeArguments() {
    delete[] m_ppArgv;
    m_ppArgv = nullptr;
    delete[] m_pszCommandLine;
    m_pszCommandLine = nullptr;
    m_nArgc = 0;
}

// Called twice: first with args null to count without touching the text, then to cut the text and
// store the pointers. Example: for `a  "b c" d` the count is 3, giving the arguments a, b c and d.
int CLbModuleBase::SplitCommandLine(char* text, char** args) {
    int count = 0;
    bool inQuotes = false;
    bool previousBlank = false;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        char c = text[i];
        if (c == '"') {
            if (!inQuotes) {
                // An opening quote always starts a new argument just after itself, even in the
                // middle of a word.
                if (args) args[count] = text + i + 1;
                ++count;
                inQuotes = true;
            } else {
                if (args) text[i] = '\0';
                inQuotes = false;
            }
            previousBlank = false;
        } else if (IsBlank(c) && !inQuotes) {
            // Only the first blank of a run is overwritten, which is enough to end the argument
            // before it.
            if (!previousBlank && args) text[i] = '\0';
            previousBlank = true;
        } else {
            // A plain character starts an argument only at the start of the text or just after a
            // blank.
            if (i == 0 || previousBlank) {
                if (args) args[count] = text + i;
                ++count;
            }
            previousBlank = false;
        }
    }
    return count;
}

static void TakeModuleFileName(CLbString* name) {
    char path[CLbModuleBase::kModuleFileNameMax];
    // readlink does not add a terminator, so one byte is kept free for it. A path longer than 779
    // characters is cut short, and a failure leaves an empty name.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n < 0) n = 0;
    path[n] = '\0';
    *name = path;
}

void CLbModuleBase::InitInstance(uintptr_t instance, const char* commandLine, int32_t showCommand) {
    m_hInstance = instance;
    m_nShowCommand = showCommand;
    m_nParentValue = 0;
    TakeModuleFileName(&m_strName);
    m_bFlagA = 0;
    m_bAttached = 0;

    // The previous arguments are freed first, so a second initialisation does not leak them.
    FreeArguments();
    m_pszCommandLine = DuplicateModuleText(commandLine ? commandLine : "");
    if (!m_pszCommandLine) return;
    // The counting pass sizes the pointer array. Empty or all-blank text gives a count of 0,
    // leaving no array and an argument count of 0.
    int count = SplitCommandLine(m_pszCommandLine, nullptr);
    if (count == 0) return;
    m_ppArgv = new (std::nothrow) char*[count];
    if (!m_ppArgv) return;
    // The second pass cuts m_pszCommandLine in place; each argv entry points into that owned copy.
    m_nArgc = SplitCommandLine(m_pszCommandLine, m_ppArgv);
}

void CLbModuleBase::InitInstanceArgs(uintptr_t instance, int argc, const char* const* argv, int32_t showCommand) {
    // Sets the handle, name and flags through the text path with an empty line, then replaces its
    // (empty) arguments.
    InitInstance(instance, "", showCommand);
    if (argc <= 0 || !argv) return;
    size_t total = 0;
    // Null entries count as empty strings; each length includes its terminator.
    for (int i = 0; i < argc; ++i) total += std::strlen(argv[i] ? argv[i] : "") + 1;
    FreeArguments();
    // The extra byte holds the final terminator written after the last argument.
    m_pszCommandLine = new (std::nothrow) char[total + 1];
    m_ppArgv = new (std::nothrow) char*[argc];
    // If either allocation fails, both are freed and the module is left with no arguments.
    if (!m_pszCommandLine || !m_ppArgv) {
        FreeArguments();
        return;
    }
    // One private copy with the arguments NUL-separated, as the splitter leaves them.
    char* p = m_pszCommandLine;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        size_t n = std::strlen(a);
        std::memcpy(p, a, n + 1);
        m_ppArgv[i] = p;
        p += n + 1;
    }
    *p = '\0';
    // A full copy has been made, so the caller's argv need not outlive this call.
    m_nArgc = argc;
}

// The library path: it sets identity and marks the module attached, leaving the arguments alone.
void CLbModuleBase::Attach(uintptr_t instance, uintptr_t parentValue, const char* name) {
    m_hInstance = instance;
    m_nParentValue = parentValue;
    m_strName = name ? name : "";
    m_bFlagA = 0;
    m_bAttached = 1;
}

bool CLbModuleBase::Initialize() {
    // The registry key is set before the sinks are loaded so that the load uses it.
    if (const char* key = GetErrorSinkRegistryKey()) LbSetErrorSinkRegistryKey(key);
    LbLoadErrorSinks();
    // A refused attach stops before Init runs.
    if (!AttachNotify(true, false)) return false;
    return Init();
}

int CLbModuleBase::Run() {
    int argc = m_nArgc;
    char** argv = m_ppArgv;
    // Skips the first argument only when asked and when there is at least one.
    if (m_bLeaveOutFirstArgument && argc >= 1) {
        --argc;
        ++argv;
    }
    return Run(argc, argv);
}

void CLbModuleBase::Shutdown() {
    // Done runs before the detach notice, the reverse of Initialize, where the attach notice
    // precedes Init.
    Done();
    AttachNotify(false, false);
}
