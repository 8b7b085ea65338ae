/*
 * Walks a module's register list from its head, asking each registration object in list order to
 * bind or unbind its proxy.
 */
#include "SIPClient/app/interfaces/CLbModuleGlue.h"

void LbRegisterInterfaces(ILbRegisterProxyDeclare* head, vplat::HWND window, uint32_t threadId, ILbLifeTime* module) {
    for (ILbRegisterProxyDeclare* item = head; item != nullptr; item = item->GetNextRegister())
        item->RegisterProxy(window, threadId, module);
}

void LbUnregisterInterfaces(ILbRegisterProxyDeclare* head) {
    for (ILbRegisterProxyDeclare* item = head; item != nullptr; item = item->GetNextRegister()) item->UnregisterProxy();
}
