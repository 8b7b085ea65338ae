#pragma once
// What the hook needs of the lines it acts on: the UI module's line records and selection.
#include <cstdint>

class IQspHookHost {
public:
    // Line ids are 1 .. the count including hidden lines; -1 means none.
    virtual int32_t HookCurrentLine() const = 0;
    virtual int32_t HookShownLine() const = 0;
    virtual int32_t HookLineCount() const = 0;
    // The state of the line's record; -1 when the line has no record.
    virtual int32_t HookLineState(int32_t line) const = 0;
    // True when any line record is in an incoming state (3 to 5).
    virtual bool HookAnyLineIncoming() const = 0;
    // Selects a line (-1: none) as the user does; the selection moves the hook without a search.
    virtual void HookSelectLine(int32_t line) = 0;
    // Makes a record on the first line that can take a new call and selects it; nothing when
    // every line is busy.
    virtual void HookSelectDialableLine() = 0;
    // The line's mark: hang it up once the put-down turns out to be no flash.
    virtual void HookSetHangUpAfterFlash(int32_t line) = 0;
    virtual bool HookHangUpAfterFlash(int32_t line) const = 0;
    virtual void HookRequestPopToTop() = 0;
    virtual void HookHideMainWindow() = 0;
    virtual bool HookClosing() const = 0;

protected:
    ~IQspHookHost() = default;
};
