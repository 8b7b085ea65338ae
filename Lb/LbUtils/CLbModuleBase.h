#pragma once
// Base of the application module and of the library modules: a fixed life of
// InitInstance (application) or Attach (library) -> Initialize -> Run -> Shutdown,
// the split command line, and the module's two error tables.
#include <cstdint>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/CLbString.h"

// One pair of an error table; tables end with {0, 0}.
struct STLbErrorTableEntry {
    uint32_t first;    // error code (code table) or message id (message table)
    uint32_t second;   // message id (code table); unused in the message table
    const char* text;  // message text (message table only)
};

class CLbModuleBase : public CLbReference {
public:
    static constexpr uintptr_t kNoHandle = static_cast<uintptr_t>(-1);
    static constexpr int kModuleFileNameMax = 780;  // characters kept of the program path, NUL included

    CLbModuleBase();
    ~CLbModuleBase() override;
    CLbModuleBase(const CLbModuleBase&) = delete;
    CLbModuleBase& operator=(const CLbModuleBase&) = delete;

    // Virtual operations, in their fixed order.
    virtual uintptr_t GetInstanceHandle() const { return m_hInstance; }
    virtual uintptr_t GetParentValue() const { return m_nParentValue; }
    virtual const char* GetModuleName() const { return m_strName.GetUTF8(); }
    // The process-wide module name (a copy; empty when unset).
    static CLbString GetName();
    static void SetName(const char* name);
    virtual bool IsFlagASet() const { return m_bAttached ? false : m_bFlagA; }
    virtual bool IsFlagAClear() const { return m_bAttached ? false : !m_bFlagA; }
    virtual bool IsAttached() const { return m_bAttached; }
    virtual bool IsReservedFlagSet() const { return false; }
    virtual int32_t GetShowCommand() const { return m_nShowCommand; }
    virtual int Run(int argc, char** argv);
    virtual bool Init();
    virtual void Done();
    virtual void Idle();
    virtual void ThreadDetach();
    virtual const char* GetErrorSinkRegistryKey() const;
    virtual bool AttachNotify(bool attach, bool second);

    // Error-code table (code -> message id) and error-message table (id -> text); the
    // tables given with SetErrorTables unless a module overrides them.
    virtual const STLbErrorTableEntry* GetErrorCodeTable() const { return m_pErrorCodeTable; }
    virtual const STLbErrorTableEntry* GetErrorMessageTable() const { return m_pErrorMessageTable; }
    void SetErrorTables(const STLbErrorTableEntry* codeTable, const STLbErrorTableEntry* messageTable);
    // Instance handle for resources (unused on this platform; kept for the call shape).
    virtual void* GetResourceInstance() const { return nullptr; }

    // The message text for a code from this module's tables; false when there is none.
    bool FindErrorMessage(uint32_t code, CLbString* out) const;
    // The text registered for a message id; false when there is none.
    bool FindMessageText(uint32_t id, CLbString* out) const;

    // Phases.
    void InitInstance(uintptr_t instance, const char* commandLine, int32_t showCommand);
    // As InitInstance, for a command line the system has already split (argv without the program).
    void InitInstanceArgs(uintptr_t instance, int argc, const char* const* argv, int32_t showCommand);
    void Attach(uintptr_t instance, uintptr_t parentValue, const char* name);
    bool Initialize();
    int Run();
    void Shutdown();

    int GetArgumentCount() const { return m_nArgc; }
    char** GetArguments() const { return m_ppArgv; }
    void SetLeaveOutFirstArgument(bool leaveOut) { m_bLeaveOutFirstArgument = leaveOut ? 1 : 0; }

    // Splits a command line in place: blanks separate arguments, runs of blanks count as one,
    // double quotes group blanks into one argument and are dropped. With `args` null only counts.
    static int SplitCommandLine(char* text, char** args);

private:
    void FreeArguments();

    uintptr_t m_hInstance;
    uintptr_t m_nParentValue;
    CLbString m_strName;
    uint8_t m_bFlagA;
    uint8_t m_bAttached;
    int32_t m_nShowCommand;
    int m_nArgc;
    char** m_ppArgv;
    char* m_pszCommandLine;
    uint32_t m_bLeaveOutFirstArgument;
    const STLbErrorTableEntry* m_pErrorCodeTable;
    const STLbErrorTableEntry* m_pErrorMessageTable;
};

// Internal: called by the utilities module's Init and Done.
void LbModuleNameReset();
