/*
 * Maps the line-state sink's element requests onto the skin's buttons and meter bars, and its
 * window-level requests onto the callbacks given at construction. Each element call first looks
 * the id up through Button, which gives null for a negative id or one the skin lacks, and then
 * skips the request. An empty callback does nothing and reports false.
 */
#include "SIPClient/ui/window/CQspSkinElementStates.h"

#include "SIPClient/ui/elements/QspElementId.h"

bool CQspSkinElementStates::HasElement(int32_t id) const {
    return id >= 0 && m_skin.Element(static_cast<uint32_t>(id)) != nullptr;
}

void CQspSkinElementStates::SetElementFlashing(int32_t id, uint32_t intervalMs) {
    if (CQspButton* b = Button(id)) b->SetFlashing(intervalMs != 0, intervalMs);
}

void CQspSkinElementStates::SetElementPressed(int32_t id, bool pressed, bool notify) {
    if (CQspButton* b = Button(id)) b->SetPressed(pressed, notify);
}

bool CQspSkinElementStates::IsElementPressed(int32_t id) const {
    const CQspButton* b = Button(id);
    return b != nullptr && b->IsPressed();
}

// A negative image index leaves the button's current image set in place.
void CQspSkinElementStates::SetElementImage(int32_t id, int32_t image) {
    if (CQspButton* b = Button(id); b != nullptr && image >= 0) b->SetImageSet(static_cast<uint32_t>(image));
}

void CQspSkinElementStates::SetElementEnabled(int32_t id, bool enabled) {
    if (CQspButton* b = Button(id)) b->SetEnabled(enabled);
}

// Returns early when the visibility is unchanged, so the tool tip is rebuilt only on a real
// change, and then with no suffix.
void CQspSkinElementStates::SetElementVisible(int32_t id, bool visible) {
    CQspButton* b = Button(id);
    if (b == nullptr || b->IsVisible() == visible) return;
    b->SetVisible(visible, true);
    QspSetElementToolTip(&m_skin, static_cast<uint32_t>(id), nullptr);
}

void CQspSkinElementStates::SetElementToolTip(int32_t id, const CLbString& suffix) {
    if (Button(id) != nullptr) QspSetElementToolTip(&m_skin, static_cast<uint32_t>(id), suffix.GetUTF8());
}

void CQspSkinElementStates::RefreshElementToolTip(int32_t id) {
    if (Button(id) != nullptr) QspSetElementToolTip(&m_skin, static_cast<uint32_t>(id), nullptr);
}

// Levels are shown only when both bars exist; one bar alone counts as no meters.
bool CQspSkinElementStates::HasMeters() const { return m_skin.meters[0] != nullptr && m_skin.meters[1] != nullptr; }

void CQspSkinElementStates::SetMeterLevel(int32_t id, uint32_t level) {
    // The microphone meter, then the speaker meter; any other id (a negative one too) is none.
    const uint32_t index = static_cast<uint32_t>(id) - kQspElementMicrophoneMeter;
    // The subtraction is unsigned, so an id below the microphone meter wraps to a huge index and
    // one comparison rejects ids on both sides; for example, the microphone meter's id plus 1
    // gives index 1.
    if (index > 1) return;
    if (CQspMeterBar* meter = m_skin.meters[index]) meter->SetLevel(level);
}

void CQspSkinElementStates::RepaintMainWindow() {
    if (m_calls.repaint) m_calls.repaint();
}

void CQspSkinElementStates::HideMainWindow() {
    if (m_calls.hide) m_calls.hide();
}

bool CQspSkinElementStates::MainWindowHasFocus() const { return m_calls.hasFocus && m_calls.hasFocus(); }
