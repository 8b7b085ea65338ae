/*
 * Keeps one error stack per thread in a thread-local slot. LbErrorStackPush builds a record, shows
 * it to the sinks and appends it to the calling thread's stack, which is created on first use.
 * LbErrorStackReportAndClear hands the stack to the sinks and frees its records, and a thread's
 * detach also deletes the stack. Records own copies of their strings, made with new[] and freed by
 * FreeRecord.
 */
#include "Lb/LbUtils/CLbErrorStack.h"

#include <atomic>
#include <cstring>
#include <new>

#include "Lb/LbUtils/CLbModuleBase.h"
#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/CLbUtilsModule.h"
#include "Lb/LbUtils/LbErrorSink.h"
#include "platform/Thread.h"
#include "platform/Tls.h"

#define LB_ERROR_STACK_UNIT LB_UNIT_PATH_UTILS("CLbErrorStack.cpp")

namespace {

// Holds kTlsOutOfIndexes until initialisation succeeds; every accessor returns early while it
// does.
std::atomic<uint32_t> g_nTlsSlot{vplat::kTlsOutOfIndexes};
// fetch_add returns the old value, so the first stack gets serial 2 and the next 3; serial 0 marks
// a record pushed without a stack.
std::atomic<uint32_t> g_nStackSerial{1};

// Returns null for null text or when memory runs out, so any string field of a record may be null;
// n + 1 copies the terminator.
char* DuplicateRecordText(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// Frees only this record, not the ones its next pointer reaches; Clear walks the chain.
void FreeRecord(CLbErrorStack::STLbErrorStackElement* record) {
    if (record == nullptr) return;
    delete[] record->description;
    delete[] record->message;
    delete[] record->moduleName;
    delete[] record->extraText;
    delete record;
}

// The one empty record handed out where a record is asked for and none exists.
const CLbErrorStack::STLbErrorStackElement* EmptyRecord() {
    // Built once, on the first call, so its thread, process and time are those of that first
    // caller.
    static const CLbErrorStack::STLbErrorStackElement empty = [] {
        CLbErrorStack::STLbErrorStackElement r{};
        // Code 0 and level 1 match what GetTopCode and GetTopLevel report for an empty stack.
        r.code = 0;
        r.level = 1;
        r.threadId = vplat::GetCurrentThreadId();
        r.processId = vplat::GetCurrentProcessId();
        r.time = vplat::GetLocalTime();
        return r;
    }();
    return &empty;
}

// Message text for a code: the given module's tables, then the utilities module's,
// then the system's text for a Win32 error.
bool FindMessage(uint32_t code, CLbModuleBase* module, CLbString* out) {
    if (module != nullptr && module->FindErrorMessage(code, out)) return true;
    CLbUtilsModule* utils = CLbUtilsModule::GetInstance();
    if (utils != nullptr && utils->FindErrorMessage(code, out)) return true;
    // A code made by LbWin32ErrorCode passes this test: LbWin32ErrorCode(5) is 0x80070005, which
    // masks to 0x00070000, and its low 16 bits, 5, go to FormatSystemMessage.
    if ((code & 0x07FF0000u) == 0x00070000u) {
        CLbString text = CLbString::FormatSystemMessage(code & 0xFFFFu);
        if (!text.IsEmpty()) {
            *out = text;
            return true;
        }
    }
    return false;
}

}  // namespace

CLbErrorStack::CLbErrorStack()
    : m_nCount(0), m_pFirst(nullptr), m_nThreadId(vplat::GetCurrentThreadId()),
      m_nProcessId(vplat::GetCurrentProcessId()), m_nSerial(g_nStackSerial.fetch_add(1) + 1) {}

CLbErrorStack::~CLbErrorStack() { Clear(); }

void CLbErrorStack::Clear() {
    try {
        STLbErrorStackElement* record = m_pFirst;
        // The stack is emptied before any record is freed, so it stays consistent even if freeing
        // stops with an exception.
        m_pFirst = nullptr;
        m_nCount = 0;
        while (record != nullptr) {
            STLbErrorStackElement* next = record->next;
            FreeRecord(record);
            record = next;
        }
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
}

const CLbErrorStack::STLbErrorStackElement* CLbErrorStack::GetAt(uint32_t index) const {
    // Index 0 is the oldest record, since Append adds at the tail; an index past the end yields
    // the shared empty record, never null.
    if (index >= m_nCount) return EmptyRecord();
    const STLbErrorStackElement* record = m_pFirst;
    for (uint32_t i = 0; i < index && record != nullptr; ++i) record = record->next;
    return record != nullptr ? record : EmptyRecord();
}

uint32_t CLbErrorStack::GetTopCode() const { return m_nCount == 0 ? 0 : GetAt(m_nCount - 1)->code; }

uint32_t CLbErrorStack::GetTopLevel() const { return m_nCount == 0 ? 1 : GetAt(m_nCount - 1)->level; }

// Walks the whole chain to find the tail, so each append costs one step per record already held;
// the stack takes ownership of the record.
void CLbErrorStack::Append(STLbErrorStackElement* record) {
    if (record == nullptr) return;
    record->next = nullptr;
    STLbErrorStackElement** tail = &m_pFirst;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;
    ++m_nCount;
}

bool LbErrorStackInitialize() {
    try {
        if (g_nTlsSlot.load() != vplat::kTlsOutOfIndexes) return true;
        uint32_t slot = vplat::TlsAlloc();
        g_nTlsSlot.store(slot);
        return slot != vplat::kTlsOutOfIndexes;
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
    return false;
}

void LbErrorStackUninitialize() {
    try {
        // Only the calling thread's stack is reported and deleted before the slot is released.
        LbErrorStackThreadDetach();
        uint32_t slot = g_nTlsSlot.exchange(vplat::kTlsOutOfIndexes);
        if (slot != vplat::kTlsOutOfIndexes) vplat::TlsFree(slot);
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
}

void LbErrorStackThreadDetach() {
    try {
        uint32_t slot = g_nTlsSlot.load();
        if (slot == vplat::kTlsOutOfIndexes) return;
        auto* stack = static_cast<CLbErrorStack*>(vplat::TlsGetValue(slot));
        if (stack == nullptr) return;
        LbErrorStackReportAndClear();
        // The slot is cleared before the delete, so LbErrorStackGet on this thread never returns
        // the freed stack.
        vplat::TlsSetValue(slot, nullptr);
        delete stack;
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
}

CLbErrorStack* LbErrorStackGet() {
    uint32_t slot = g_nTlsSlot.load();
    if (slot == vplat::kTlsOutOfIndexes) return nullptr;
    return static_cast<CLbErrorStack*>(vplat::TlsGetValue(slot));
}

CLbErrorStack* LbErrorStackGetOrCreate() {
    try {
        uint32_t slot = g_nTlsSlot.load();
        if (slot == vplat::kTlsOutOfIndexes) return nullptr;
        auto* stack = static_cast<CLbErrorStack*>(vplat::TlsGetValue(slot));
        if (stack == nullptr) {
            stack = new (std::nothrow) CLbErrorStack();
            if (stack == nullptr) return nullptr;
            if (!vplat::TlsSetValue(slot, stack)) {
                delete stack;
                return nullptr;
            }
        }
        // Refreshed on every call, so the ids are those of the latest caller.
        stack->m_nThreadId = vplat::GetCurrentThreadId();
        stack->m_nProcessId = vplat::GetCurrentProcessId();
        return stack;
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
    return nullptr;
}

void LbErrorStackReportAndClear() {
    try {
        CLbErrorStack* stack = LbErrorStackGet();
        if (stack == nullptr) return;
        LbErrorSinkNotifyErrorStack(stack);
        stack->Clear();
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
}

void LbErrorStackPush(bool clearFirst, uint32_t code, const char* description, uint32_t level, CLbModuleBase* module,
                      const char* extraText, uint32_t extraValue) {
    CLbErrorStack::STLbErrorStackElement* record = nullptr;
    try {
        // Older records go to the sinks before they are dropped, so the new record starts a fresh
        // stack.
        if (clearFirst) LbErrorStackReportAndClear();
        CLbErrorStack* stack = LbErrorStackGetOrCreate();
        // Without a thread slot the record still reaches the sinks but is kept nowhere.
        if (code == 0xFFFFFFFFu) code = stack != nullptr ? stack->GetTopCode() : 0;
        if (level == 0) level = stack != nullptr ? stack->GetTopLevel() : 1;

        CLbString message;
        bool found = FindMessage(code, module, &message);

        record = new (std::nothrow) CLbErrorStack::STLbErrorStackElement{};
        if (record == nullptr) return;
        record->code = code;
        record->description = DuplicateRecordText(description);
        record->level = level;
        record->message = found ? DuplicateRecordText(message.GetUTF8()) : nullptr;
        CLbString moduleName = CLbModuleBase::GetName();
        record->moduleName = moduleName.IsEmpty() ? nullptr : DuplicateRecordText(moduleName.GetUTF8());
        record->extraText = DuplicateRecordText(extraText);
        record->extraValue = extraValue;
        record->next = nullptr;
        record->threadId = vplat::GetCurrentThreadId();
        record->processId = vplat::GetCurrentProcessId();
        record->stackSerial = stack != nullptr ? stack->m_nSerial : 0;
        record->time = vplat::GetLocalTime();

        // Sinks see the record before it is appended, whether or not a stack keeps it.
        LbErrorSinkNotifyErrorStackElement(record);
        if (stack != nullptr) {
            stack->Append(record);
            // Ownership has passed to the stack, so the FreeRecord below frees only a record that
            // no stack took, including one left by an exception.
            record = nullptr;
        }
    }
    LB_CATCH_ALL(LB_ERROR_STACK_UNIT)
    FreeRecord(record);
}
