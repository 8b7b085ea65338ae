#pragma once
// Shows the wait cursor while it lives; the cursor shown before comes back when it goes.
#include "platform/Window.h"

class CQspHourglassSection {
public:
    CQspHourglassSection() : m_previous(vplat::SetCursor(vplat::LoadCursor(vplat::IDC_WAIT))) {}
    ~CQspHourglassSection() { vplat::SetCursor(m_previous); }
    CQspHourglassSection(const CQspHourglassSection&) = delete;
    CQspHourglassSection& operator=(const CQspHourglassSection&) = delete;

private:
    vplat::HCURSOR m_previous;
};
