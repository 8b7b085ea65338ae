/*
 * Fills the menu lists whose entries come from the machine and the running services: sound
 * devices, USB handsets, ring tones and the start-with-the-session item. FillMenuLists must run
 * first, because it sets m_root and every list lookup goes through it; before that, and after
 * Detach, each Add and Fill call returns without change. Every entry is a parentmatch item whose
 * match text QspChooseListEntry stores into its parent list item. Ring tones pass through two
 * maps: m_knownTones keeps each tone once per object, and m_pendingTones holds the tones not yet
 * placed until the ringtones list is found.
 */
#include "SIPClient/ui/lists/CQspMenuLists.h"

#include <new>

#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/lists/CQspCallLists.h"
#include "SIPClient/ui/lists/IQspMenuListsHost.h"
#include "SIPClient/ui/lists/QspCodecMenuItems.h"
#include "SIPClient/ui/menu/CQspMenu2.h"

namespace {

// Every list entry is built here, so each one carries kQspMenuParentMatch, which
// QspChooseListEntry requires.
CQspMenu2* NewEntry(const CLbString& label, const CLbString& match) {
    CQspMenu2* item = new (std::nothrow) CQspMenu2();
    if (item == nullptr) return nullptr;
    item->SetLabel(label);
    item->SetMatch(match);
    item->SetFlags(kQspMenuParentMatch);
    return item;
}

CLbString FromStd(const std::string& text) { return CLbString(text.c_str()); }

}  // namespace

CQspMenuLists::CQspMenuLists(IQspMenuListsHost* host) : m_host(host) {}

CQspMenu2* CQspMenuLists::List(const char* filter) const {
    return m_root == nullptr ? nullptr : m_root->FindByCommandFilter(CLbString(filter));
}

// Ring tones announced before this call are placed now by FillRingToneItems.
void CQspMenuLists::FillMenuLists(CQspMenu2* root, CQspCallLists* callLists) {
    m_root = root;
    if (m_root == nullptr) return;
    if (callLists != nullptr) callLists->Attach(root);
    FillAudioDevices();
    FillUSBDevices();
    FillRingToneItems();
    UpdateLaunchOnStartItem();
    QspMarkCodecsNotCarried(m_root);
}

// Fixed entries come before the devices. Each output device is listed twice, as a speaker and as a
// ring device, both with its position in the host's output list as id; input devices get their
// position in the input list. Without a host, only the fixed entries appear.
void CQspMenuLists::FillAudioDevices() {
    AddAudioDeviceItem("(default)", kQspAudioDeviceDefault, eQspAudioDeviceSpeaker);
    AddAudioDeviceItem("(default)", kQspAudioDeviceDefault, eQspAudioDeviceMicrophone);
    AddAudioDeviceItem("(none)", kQspAudioDeviceNone, eQspAudioDeviceRing);
    AddAudioDeviceItem("(default)", kQspAudioDeviceDefault, eQspAudioDeviceRing);
    if (m_host == nullptr) return;
    const std::vector<std::string> outputs = m_host->GetAudioDeviceNames(false);
    for (size_t i = 0; i < outputs.size(); ++i) {
        AddAudioDeviceItem(FromStd(outputs[i]), static_cast<int32_t>(i), eQspAudioDeviceSpeaker);
        AddAudioDeviceItem(FromStd(outputs[i]), static_cast<int32_t>(i), eQspAudioDeviceRing);
    }
    const std::vector<std::string> inputs = m_host->GetAudioDeviceNames(true);
    for (size_t i = 0; i < inputs.size(); ++i)
        AddAudioDeviceItem(FromStd(inputs[i]), static_cast<int32_t>(i), eQspAudioDeviceMicrophone);
}

void CQspMenuLists::AddAudioDeviceItem(const CLbString& label, int32_t deviceId, EQspAudioDeviceKind kind) {
    static const char* const kLists[] = {"speaker_audio_device", "microphone_audio_device", "ring_audio_device"};
    // kind is unsigned, so this one check keeps the table index within 0..2.
    if (kind > eQspAudioDeviceRing) return;
    CQspMenu2* list = List(kLists[kind]);
    if (list == nullptr) return;
    // The list's value is the device id as an unsigned word, so -1 matches 4294967295.
    CQspMenu2* item = NewEntry(label, CLbString(static_cast<unsigned long>(static_cast<uint32_t>(deviceId))));
    if (item != nullptr) list->AddTail(item);
}

// The default entry matches an empty setting and the last entry matches "none"; each handset's
// name is both its label and its match.
void CQspMenuLists::FillUSBDevices() {
    AddUSBDeviceItem("(default)", "");
    if (m_host != nullptr)
        for (const std::string& name : m_host->GetUSBPhoneNames()) AddUSBDeviceItem(FromStd(name), FromStd(name));
    AddUSBDeviceItem(QspGetSettingString("ui_messages:DoNotUseUSBDevice", ""), "none");
}

void CQspMenuLists::AddUSBDeviceItem(const CLbString& label, const CLbString& match) {
    CQspMenu2* list = List("usb_devices");
    if (list == nullptr) return;
    CQspMenu2* item = NewEntry(label, match);
    if (item != nullptr) list->AddTail(item);
}

// m_knownTones is never cleared, so a tone announced again, even after Detach, is ignored.
void CQspMenuLists::NotifyRingTone(const GUID& tone, const CLbString& friendlyName) {
    if (m_knownTones.Find(tone) != nullptr) return;
    m_knownTones.SetAt(tone, friendlyName);
    m_pendingTones.SetAt(tone, friendlyName);
    FillRingToneItems();
}

// Without the list, pending tones stay queued for a later call; once it exists, each is inserted
// with AddSorted and the queue is emptied.
void CQspMenuLists::FillRingToneItems() {
    CQspMenu2* list = List("ringtones");
    if (list == nullptr) return;
    for (auto* node = m_pendingTones.GetHeadPosition(); node != nullptr; node = node->pOrderNext) {
        CQspMenu2* item = NewEntry(node->value, CLbString(node->key));
        if (item != nullptr) list->AddSorted(item);
    }
    m_pendingTones.RemoveAll();
    if (IQspMenu2Sink* sink = list->GetMenuSink()) sink->RequestRepaint();
}

void CQspMenuLists::UpdateLaunchOnStartItem() {
    CQspMenu2* item = List("launchonwinstart");
    if (item == nullptr || m_host == nullptr) return;
    // The item's value becomes "1" or "0" from the host's answer; with no host it is left alone.
    item->StoreValue(m_host->IsLaunchAtStartup() ? "1" : "0");
}

void QspChooseListEntry(CQspMenu2* entry) {
    if (entry == nullptr || !entry->HasFlag(kQspMenuParentMatch) || entry->GetParent() == nullptr) return;
    entry->GetParent()->StoreValue(entry->GetMatch());
}
