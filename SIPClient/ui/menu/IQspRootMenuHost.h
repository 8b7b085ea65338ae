#pragma once
// What the root menu needs of the user interface module besides its menu sink: a clock for the
// tick and the click repeat, the headless flag, and the hand-over of a finished tree.
#include <cstdint>

class IQspRootMenuHost {
public:
    // Milliseconds of a steady clock; the tick and the click repeat compare against it.
    virtual uint64_t GetTickMs() = 0;
    // True when the program runs without a display (the edit box is made without its edge).
    virtual bool IsHeadless() = 0;
    // Called ON THE LOADER THREAD once the tree is built: post it to the UI thread
    // (IQspSIPUI::NotifyMenuLoaded on the module's own proxy); the root is not loaded yet.
    virtual void NotifyMenuLoaded() = 0;

protected:
    ~IQspRootMenuHost() = default;
};
