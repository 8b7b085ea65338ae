/*
 * Defines the constant table of creation functions that the application module indexes by
 * component number, and hands it out through QspGetComponentFactory. Each entry allocates its
 * component with nothrow new, so a failed allocation yields null. Most entries also call
 * InitMembers at once, and the user interface entry first installs an X11 display opener on the
 * main window.
 */
#include "SIPClient/composition/QspComponentFactory.h"

#include <new>

#include "SIPClient/media/CQspAudioManager.h"
#include "SIPClient/media/CQspCodecManager.h"
#include "SIPClient/media/CQspRTPManager.h"
#include "SIPClient/services/burrows/CQspBurrows.h"
#include "SIPClient/services/http/CQspHTTPCalls.h"
#include "SIPClient/services/audiomessages/CQspHollo.h"
#include "SIPClient/sip/CQspSIPProtocol.h"
#include "SIPClient/ui/CQspMainWindow.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/CQspUSB.h"
#include "platform/gui/x11/X11Display.h"

namespace {

// Components with a member initialisation run it once made.
template <class T>
CLbLifeTime* CreateAndInit() {
    T* component = new (std::nothrow) T();
    // InitMembers runs only after a successful allocation; a null result is passed straight back.
    if (component != nullptr) component->InitMembers();
    return component;
}

template <class T>
CLbLifeTime* Create() {
    return new (std::nothrow) T();
}

// The user interface, with the desktop its main window may open: the X11 display.
CLbLifeTime* CreateUI() {
    // The opener is set before the UI object is created.
    CQspMainWindow::SetDesktopOpener([] { return vplat::OpenX11Display(); });
    return Create<CQspSIPUI>();
}

// The entries follow the module's component order; the last two are made without InitMembers.
constexpr CQspSIPClientModule::PFNQspCreateComponent kFactory[CQspSIPClientModule::kComponentCount] = {
    &CreateAndInit<CQspSIPProtocol>,
    &CreateAndInit<CQspCodecManager>,
    &CreateUI,
    &CreateAndInit<CQspAudioManager>,
    &CreateAndInit<CQspHTTPCalls>,
    &CreateAndInit<CQspRTPManager>,
    &CreateAndInit<CQspUSB>,
    &Create<CQspBurrows>,
    &Create<CQspHollo>,
};

}  // namespace

const CQspSIPClientModule::PFNQspCreateComponent* QspGetComponentFactory() { return kFactory; }
