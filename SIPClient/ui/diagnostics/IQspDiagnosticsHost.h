#pragma once
// What the diagnostics window needs of the user interface module.
class IQspDiagnosticsHost {
public:
    // True once the UI has begun to close: the window then neither collects nor acts.
    virtual bool IsClosing() = 0;
    // F8 in the window: clear the audio tuning wizard's pending requests and ask for the
    // settings dialog, as the settings request notice does.
    virtual void RequestSettingsDialog() = 0;

protected:
    ~IQspDiagnosticsHost() = default;
};
