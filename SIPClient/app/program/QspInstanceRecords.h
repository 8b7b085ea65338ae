#pragma once
// What a later start hands to the running phone: a dial string or a call-control command
// ("-do="), each as a record registered under a name of its own, and the request to come to the
// front. The program sends them; its main window receives them.
#include <cstdint>
#include <cstddef>
#include <string>

#include "Lb/LbUtils/CLbString.h"
#include "platform/SingleInstance.h"

constexpr const char* kQspInstanceMessageName = "qsp685DBC1B49BF4af4BC999C3A7CD25C9B";
// The longest dial string: what one instance record carries after its name and before its NUL.
// Typing and pasting stop there too, so a dial string never grows past what can be handed on.
constexpr size_t kQspMaxDialStringBytes =
    vplat::kInstanceMaxData - std::char_traits<char>::length(kQspInstanceMessageName) - 1;
// Names the record of a call-control command ("-do=") handed to the running instance.
constexpr const char* kQspInstanceCommandName = "qspHeadlessCommand";
// Names the record that carries the running phone's answer to a command back to its sender,
// and the private listener the sender waits on for it (the sender's process id follows).
constexpr const char* kQspInstanceCommandReplyName = "qspHeadlessCommandReply";
constexpr const char* kQspCommandReplyListenerPrefix = "QspCommandReply-";
// Sent to the main window to show it and bring it to the front. A private id: the system's own
// WM_SHOWWINDOW (0x0018) reaches the window whenever it is shown or hidden.
constexpr uint32_t QSP_WM_SHOWWINDOW = 0x8000 + 0x18;

// The registered id of the instance message (registered on first use).
uint32_t QspRegisterInstanceMessage();
// The dial string carried by an instance message record; empty when the record is not one.
CLbString QspGetInstanceMessageText(const vplat::COPYDATASTRUCT* record);
// The registered id of the instance command record, and the command such a record carries
// (empty when the record is not one).
uint32_t QspRegisterInstanceCommand();
CLbString QspGetInstanceCommandText(const vplat::COPYDATASTRUCT* record);
// The listener name a command record names for its answer (after the command's NUL); empty
// when it names none or a name that is not one of ours.
std::string QspGetInstanceCommandReplyName(const vplat::COPYDATASTRUCT* record);
