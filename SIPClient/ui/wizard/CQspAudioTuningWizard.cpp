/*
 * Runs the audio tuning wizard as a modal property sheet of consecutive page templates and reacts
 * to the audio manager's answers while it is open. Run builds one page entry per template id, each
 * pointing at WizardPageProc, which hands every message to QspDialogDispatch; the pages' messages
 * come back through OnWindowMessage to the init, notify, scroll, command and draw handlers. Page
 * windows are kept in m_pages, keyed by the id that PageIdOf finds, and the sheet in m_sheet; most
 * helpers do nothing while these are 0. Settings the pages change are first recorded in m_journal,
 * so Run can put them back when the sheet closes without Finish. m_testState links device checks,
 * the problem page and the microphone meter to the host's asynchronous answers.
 */
#include "SIPClient/ui/wizard/CQspAudioTuningWizard.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/controls/TQspRect.h"
#include "SIPClient/ui/dialogs/QspApplyWindowDialogTexts.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Controls.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/dialog/MessageBox.h"
#include "platform/gui/dialog/PropertySheet.h"

using namespace vplat;
using namespace vplat::audio;

namespace {

// Settings section that holds the pages' texts, the caption, the status strings and the cancel
// question; keys are read as "section:key".
constexpr const char* kTextSection = "audio_tuning_wizard_dialog";
// All ones marks "no particular device": the "(default)" list items carry it, a device id setting
// of -1 reads back as it, and the mixer members start with it until a mixer is chosen.
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
// The loops in PageIdOf and Run walk kFirstPage..kLastPage inclusive, so the page template ids
// must stay consecutive.
constexpr uint32_t kFirstPage = kQspWizardWelcomePage;
constexpr uint32_t kLastPage = kQspWizardFinishPage;

// Control ids of the pages.
enum : int {
    // Dial-up and broadband must stay the first and last ids of one radio group, because
    // CheckRadioButton is given them as the range.
    kIdDialUp = 1059,
    kIdBroadband = 1060,
    kIdStartCalibration = 1080,
    kIdSpeakers = 1082,
    kIdMicrophones = 1083,
    kIdSpeakerMixers = 1084,
    kIdMicrophoneMixers = 1085,
    // The meter and the status text are owner-drawn by OnDrawItem.
    kIdMeter = 1088,
    kIdSpeakerVolume = 1089,
    kIdMicrophoneVolume = 1090,
    kIdStatus = 1091,
};

// Value stored in settings:Bandwidth for a broadband choice; dial-up stores 0, and on reading any
// value other than this one counts as dial-up.
constexpr uint32_t kBroadband = 20;

// The page a window is: the first of the page ids it has a child of.
uint32_t PageIdOf(HWND page) {
    // Each page template is looked up as a child control id of the page window; for example, a
    // page with a child numbered kQspWizardSpeakerPage is the speaker page. No match gives 0,
    // which no page switch handles.
    for (uint32_t id = kFirstPage; id <= kLastPage; ++id)
        if (GetDlgItem(page, static_cast<int>(id)) != 0) return id;
    return 0;
}

// Only WM_INITDIALOG carries the PROPSHEETPAGE in lParam, and its own lParam is the wizard pointer
// that Run put there; for every other message the object argument is null.
intptr_t WizardPageProc(HWND page, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    IQspWindowObject* object = nullptr;
    if (msg == WM_INITDIALOG && lParam != 0)
        object = reinterpret_cast<IQspWindowObject*>(reinterpret_cast<const PROPSHEETPAGE*>(lParam)->lParam);
    return QspDialogDispatch(page, msg, wParam, lParam, kQspDialogAudioWizardPage, object);
}

// Strips spaces, tabs and newlines (not carriage returns) from both ends; empty or all-blank text
// gives an empty string, for example "  Card A \n" gives "Card A".
std::string Trim(const std::string& text) {
    const char* blanks = " \t\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The lengths must match first; each char goes through unsigned char so tolower stays defined for
// bytes above 127.
bool TuningSameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A device id setting; when it says "default", a temporary override text stands in for it.
uint32_t ChosenDevice(const char* key, const char* overrideKey) {
    uint32_t id = static_cast<uint32_t>(QspGetSettingInt(key, -1));
    if (id == kNoDevice) {
        const std::string text = QspGetSettingString(overrideKey, "").GetUTF8();
        if (!text.empty()) {
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            const bool good = end != text.c_str() && *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
            id = good ? static_cast<uint32_t>(static_cast<int32_t>(v)) : 0;
        }
    }
    return id;
}

// The index is the one the combo box reports, which need not be the insertion order, so callers
// find items by their data and never by position. The data is set only when the add succeeded; a
// negative result is the box's error code.
intptr_t AddItem(HWND page, int list, const std::string& text, uint32_t data) {
    const intptr_t index = SendDlgItemMessage(page, list, CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(text.c_str()));
    if (index >= 0) SendDlgItemMessage(page, list, CB_SETITEMDATA, static_cast<uintptr_t>(index), data);
    return index;
}

// The item data of the list's selection; `none` without one.
uint32_t SelectedData(HWND page, int list, uint32_t none) {
    const intptr_t index = SendDlgItemMessage(page, list, CB_GETCURSEL, 0, 0);
    if (index < 0) return none;
    // Data stored as kNoDevice reads back as 0xFFFFFFFF, which CheckDevices then writes to the
    // settings as -1.
    return static_cast<uint32_t>(SendDlgItemMessage(page, list, CB_GETITEMDATA, static_cast<uintptr_t>(index), 0));
}

// GetDlgItem gives 0 when a page was never made, so the null check lets callers pass its result
// straight in.
void Redraw(HWND control) {
    if (control != 0) RepaintControl(control);
}

}  // namespace

// The colours are read once here and kept for every run.
CQspAudioTuningWizard::CQspAudioTuningWizard(IQspAudioTuningWizardHost* host, CMixerDevices* mixers,
                                             IAudioDeviceNames* devices)
    : m_host(host), m_mixers(mixers), m_devices(devices), m_colours(QspReadWizardColours()) {}

// A mixer left open by a page is closed even if the sheet never closed through Run.
CQspAudioTuningWizard::~CQspAudioTuningWizard() { CloseMixer(); }

// Gives 0 for a page the sheet has not made yet, one cleared on WM_DESTROY, or a handle that no
// longer names a window.
HWND CQspAudioTuningWizard::GetPage(uint32_t pageId) const {
    const auto it = m_pages.find(pageId);
    return it != m_pages.end() && it->second != 0 && IsWindow(it->second) ? it->second : 0;
}

// Refuses a second, nested run while the sheet is open.
intptr_t CQspAudioTuningWizard::Run() {
    if (m_running) return -1;
    m_pages.clear();
    std::vector<PROPSHEETPAGE> pages;
    for (uint32_t id = kFirstPage; id <= kLastPage; ++id) {
        PROPSHEETPAGE page;
        page.templateId = id;
        page.pfnDlgProc = WizardPageProc;
        // Every page carries this object as its IQspWindowObject pointer; WizardPageProc reads it
        // back on WM_INITDIALOG.
        page.lParam = reinterpret_cast<intptr_t>(static_cast<IQspWindowObject*>(this));
        pages.push_back(page);
        // Each page starts as 0 until OnInitPage records its window, so GetPage stays 0 for pages
        // the user has not reached.
        m_pages[id] = 0;
    }
    PROPSHEETHEADER header;
    header.hwndParent = m_host->GetMainWindow();
    header.pszCaption = "psh caption";
    header.nPages = static_cast<uint32_t>(pages.size());
    header.nStartPage = 0;
    header.ppsp = pages.data();

    // CheckDevices overwrites the mixer choices, which are not settings, so they are saved here to
    // be put back by hand on cancel.
    const uint32_t speakerMixer = m_speakerMixer, microphoneMixer = m_microphoneMixer;
    // Clearing the journal first makes the restore below undo this run's changes only.
    m_journal.Forget();
    m_running = true;
    m_testState = kIdle;
    // Blocks until the sheet closes; meanwhile every page message and host notice arrives through
    // the methods below.
    const intptr_t result = PropertySheet(&header);
    m_running = false;
    // The sheet and page windows are gone now; clearing the handles turns the helpers that use
    // them into no-ops for notices that still arrive.
    m_sheet = 0;
    QspSetCurrentPropertySheet(0);
    CloseMixer();
    // Resetting the controls after CloseMixer means a late mixer change notice matches nothing.
    m_speakerMaster = m_speakerWave = m_microphone = TQspMixerControl();
    m_testState = kIdle;
    m_pages.clear();
    // Any result other than 1 (Finish) counts as leaving without Finish; the journal puts back the
    // settings, the saved mixer choices return, and the host reloads audio settings so they take
    // effect.
    if (result != 1 && !m_journal.IsEmpty()) {
        // Cancelled (or closed with the program): what the wizard changed goes back.
        m_journal.Restore();
        m_speakerMixer = speakerMixer;
        m_microphoneMixer = microphoneMixer;
        m_host->ReloadAudioSettings();
    }
    // Also forgotten after Finish, so the changes just made become the baseline for the next run.
    m_journal.Forget();
    return result;
}

// Messages from any other dialog kind are left alone.
intptr_t CQspAudioTuningWizard::OnWindowMessage(uint32_t kind, TQspWindowMessage& message) {
    if (kind != kQspDialogAudioWizardPage) return 0;
    const HWND page = message.window;
    switch (message.message) {
    case WM_INITDIALOG:
        return OnInitPage(page);
    case WM_DESTROY:
        // Only the destroyed page's entry is cleared, but m_sheet goes to 0 too, so button, cancel
        // and page-move calls stop until another page sends WM_INITDIALOG.
        for (auto& [id, window] : m_pages)
            if (window == page) window = 0;
        m_sheet = 0;
        return 0;
    case WM_DRAWITEM:
        OnDrawItem(reinterpret_cast<const void*>(message.lParam));
        return 1;
    case WM_COMMAND:
        // Only a click on the calibration button is taken; LOWORD is the control id and HIWORD the
        // notification code.
        if (LOWORD(message.wParam) == kIdStartCalibration && HIWORD(message.wParam) == BN_CLICKED) {
            StartCalibration();
            return 1;
        }
        return 0;
    case WM_HSCROLL:
        // For a track bar, lParam is its window, and the page id decides which volume it drives.
        OnTrackBar(PageIdOf(page), static_cast<HWND>(message.lParam));
        return 1;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(message.lParam);
        if (header == nullptr) return 0;
        // A dialog procedure's return value only says whether the message was handled; the sheet
        // reads the notification's answer from DWLP_MSGRESULT.
        SetWindowLong(page, DWLP_MSGRESULT, OnNotify(page, header->code));
        return 1;
    }
    default:
        return 0;
    }
}

// Every page's init updates m_sheet and makes it the current property sheet, so whichever page is
// made first gives the sheet handle.
intptr_t CQspAudioTuningWizard::OnInitPage(HWND page) {
    m_sheet = GetParent(page);
    QspSetCurrentPropertySheet(m_sheet);
    const uint32_t id = PageIdOf(page);
    m_pages[id] = page;
    QspApplyWindowDialogTexts(page, kTextSection, false);
    switch (id) {
    case kQspWizardWelcomePage:
        // The caption comes from the settings text; an empty one leaves the sheet untitled.
        SetWindowText(m_sheet, QspGetSettingString(CLbString(kTextSection) + ":caption", "").GetUTF8());
        // The sheet opens beside the phone, not over its display.
        QspPlaceWindowBesidePhone(m_sheet, m_host->GetMainWindow());
        break;
    case kQspWizardDevicesPage:
        FillDeviceLists(page);
        break;
    case kQspWizardSpeakerPage:
    case kQspWizardMicrophonePage: {
        // Both track bars run 0..100 with a tick every 10; OnTrackBar and ShowVolume convert
        // between that range and the mixer's 0..65535.
        const int bar = id == kQspWizardSpeakerPage ? kIdSpeakerVolume : kIdMicrophoneVolume;
        SendDlgItemMessage(page, bar, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
        SendDlgItemMessage(page, bar, TBM_SETTICFREQ, 10, 0);
        break;
    }
    case kQspWizardConnectionPage:
        // A stored bandwidth equal to kBroadband checks broadband; any other value, including the
        // default 0, checks dial-up.
        CheckRadioButton(
            page, kIdDialUp, kIdBroadband,
            QspGetSettingInt("settings:Bandwidth", 0) == static_cast<int32_t>(kBroadband) ? kIdBroadband : kIdDialUp);
        break;
    default:
        break;
    }
    return 1;
}

// The value returned is the sheet's answer: for Next and Back, 0 moves on, -1 stays and a page id
// jumps to that page; for Cancel, a non-zero value keeps the sheet open.
intptr_t CQspAudioTuningWizard::OnNotify(HWND page, uint32_t code) {
    const uint32_t id = PageIdOf(page);
    switch (code) {
    case PSN_SETACTIVE:
        OnSetActive(id);
        return 0;
    case PSN_KILLACTIVE:
        OnKillActive(id);
        return 0;
    case PSN_WIZNEXT:
        return OnWizardNext(page, id);
    case PSN_WIZBACK:
        return OnWizardBack(id);
    case PSN_WIZFINISH:
        m_host->RequestAudioTest(0);
        return 0;
    case PSN_QUERYCANCEL:
        return OnQueryCancel() ? 0 : 1;
    default:
        return 0;
    }
}

// The problem page offers only Back until OnAudioState sees the problem cleared. The calibration
// page offers only Back until OnCalibrateAudioComplete; once m_calibrated is set no call is made,
// so the buttons stay as the previous page left them.
void CQspAudioTuningWizard::OnSetActive(uint32_t page) {
    switch (page) {
    case kQspWizardWelcomePage:
        SetButtons(PSWIZB_NEXT);
        break;
    case kQspWizardProblemPage:
        SetButtons(PSWIZB_BACK);
        break;
    case kQspWizardFinishPage:
        SetButtons(PSWIZB_BACK | PSWIZB_FINISH);
        break;
    case kQspWizardCalibrationPage:
        // Once calibrated in this run of the program the page may be left straight away.
        if (!m_calibrated) SetButtons(PSWIZB_BACK);
        break;
    default:
        SetButtons(PSWIZB_BACK | PSWIZB_NEXT);
        break;
    }
    // A null key blanks the status text. The microphone page sets none here, because
    // OnMicrophoneTestState sets it as the test switches between recording and playback.
    switch (page) {
    case kQspWizardDevicesPage:
    case kQspWizardProblemPage:
        SetStatus(page, nullptr, false);
        break;
    case kQspWizardSpeakerPage:
        SetStatus(page, "p4_status_you_should_hear", false);
        SetUpSpeakerPage();
        m_host->RequestAudioTest(2);
        break;
    case kQspWizardMicrophonePage:
        SetUpMicrophonePage();
        m_host->RequestAudioTest(3);
        break;
    case kQspWizardCalibrationPage:
        SetStatus(page, "p6_status_waiting_to_begin", false);
        break;
    default:
        break;
    }
}

// Leaving either volume page closes its mixer and drops its controls, so mixer change notices stop
// moving a hidden track bar; the microphone page also ends its test and sets m_testState back to
// idle, which makes OnLevels read 0.
void CQspAudioTuningWizard::OnKillActive(uint32_t page) {
    if (page == kQspWizardSpeakerPage) {
        CloseMixer();
        m_speakerMaster = m_speakerWave = TQspMixerControl();
    } else if (page == kQspWizardMicrophonePage) {
        CloseMixer();
        m_microphone = TQspMixerControl();
        m_host->RequestAudioTest(4);
        m_testState = kIdle;
    }
}

// On the devices page the settings are written and the sheet stays put by returning -1;
// OnAudioState later sends it to the problem or speaker page. On the connection page the choice is
// applied before the sheet moves on.
intptr_t CQspAudioTuningWizard::OnWizardNext(HWND page, uint32_t pageId) {
    if (pageId == kQspWizardDevicesPage) {
        CheckDevices(page);
        return -1;  // the audio manager's answer moves the sheet
    }
    if (pageId == kQspWizardConnectionPage) ApplyConnectionChoice(page);
    return 0;
}

intptr_t CQspAudioTuningWizard::OnWizardBack(uint32_t pageId) {
    // Backing off the problem page ends the wait, so a later all-clear answer no longer marks it
    // corrected.
    if (pageId == kQspWizardProblemPage) m_testState = kIdle;
    if (pageId == kQspWizardSpeakerPage) {
        m_host->RequestAudioTest(0);
        return kQspWizardDevicesPage;  // past the problem page
    }
    return 0;
}

// While the host is shutting down no question is asked and cancel goes ahead. Returning false (the
// user said no) keeps the sheet open.
bool CQspAudioTuningWizard::OnQueryCancel() {
    if (!m_host->IsShuttingDown()) {
        const CLbString question = QspGetSettingString(
            CLbString(kTextSection) + ":cancel_question",
            "Leave the audio tuning wizard? Your sound settings stay as they were before it started.");
        const CLbString caption = QspGetSettingString(CLbString(kTextSection) + ":caption", "");
        if (MessageBox(m_sheet, question.GetUTF8(), caption.GetUTF8(), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
    }
    m_host->RequestAudioTest(0);
    return true;
}

// Each list starts with "(default)" carrying kNoDevice, and each device is added with its index as
// data. The saved device is selected when its index is in the list; for example, with names "A"
// and "B" and a saved id of 1, "B" is selected and its name kept. Otherwise the first item is
// selected and the trimmed default device's name is kept instead.
void CQspAudioTuningWizard::FillDeviceLists(HWND page) {
    AddItem(page, kIdSpeakers, "(default)", kNoDevice);
    AddItem(page, kIdMicrophones, "(default)", kNoDevice);
    const uint32_t speakerId =
        ChosenDevice("settings:SpeakerAudioDeviceID", "settings:SpeakerTemporyAudioDeviceIDOverride");
    const uint32_t microphoneId =
        ChosenDevice("settings:MicrophoneAudioDeviceID", "settings:MicrophoneTemporyAudioDeviceIDOverride");

    std::string speakerName, microphoneName;
    bool speakerMatched = false, microphoneMatched = false;
    auto fill = [&](int list, bool capture, uint32_t chosen, std::string* name, bool* matched) {
        const std::vector<std::string> names =
            m_devices != nullptr ? m_devices->GetNames(capture) : std::vector<std::string>();
        for (uint32_t i = 0; i < names.size(); ++i) {
            const intptr_t index = AddItem(page, list, names[i], i);
            if (i == chosen && index >= 0) {
                SendDlgItemMessage(page, list, CB_SETCURSEL, static_cast<uintptr_t>(index), 0);
                *name = names[i];
                *matched = true;
            }
        }
        if (!*matched) {
            SendDlgItemMessage(page, list, CB_SETCURSEL, 0, 0);
            // The default device is in use: its card's name finds its mixer.
            if (m_devices != nullptr) *name = Trim(m_devices->GetDefaultName(capture));
        }
    };
    fill(kIdSpeakers, false, speakerId, &speakerName, &speakerMatched);
    fill(kIdMicrophones, true, microphoneId, &microphoneName, &microphoneMatched);

    // A mixer chosen earlier in this run of the program stays chosen.
    if (m_speakerMixer != kNoDevice) speakerName.clear();
    if (m_microphoneMixer != kNoDevice) microphoneName.clear();
    const uint32_t count = m_mixers != nullptr ? m_mixers->GetNumDevs() : 0;
    // A mixer whose caps cannot be read is skipped and not listed. While a choice is still
    // kNoDevice the first readable mixer takes it; after that a name match replaces it, so the
    // last match wins. For example, with mixers "X" and "Card B" and the name "card b", the choice
    // goes to 0 and then to 1.
    for (uint32_t i = 0; i < count; ++i) {
        MIXERCAPS caps;
        if (m_mixers->GetDevCaps(i, &caps) != MMSYSERR_NOERROR) continue;
        if (m_speakerMixer == kNoDevice || (!speakerName.empty() && TuningSameNoCase(speakerName, caps.szPname)))
            m_speakerMixer = i;
        if (m_microphoneMixer == kNoDevice ||
            (!microphoneName.empty() && TuningSameNoCase(microphoneName, caps.szPname)))
            m_microphoneMixer = i;
        AddItem(page, kIdSpeakerMixers, caps.szPname, i);
        AddItem(page, kIdMicrophoneMixers, caps.szPname, i);
    }
    // Selects the item whose data equals the chosen mixer and falls back to the first item when
    // none does; an empty list gets no selection.
    for (const auto& [list, chosen] : {std::pair<int, uint32_t>{kIdSpeakerMixers, m_speakerMixer},
                                       std::pair<int, uint32_t>{kIdMicrophoneMixers, m_microphoneMixer}}) {
        const intptr_t items = SendDlgItemMessage(page, list, CB_GETCOUNT, 0, 0);
        intptr_t select = 0;
        for (intptr_t i = 0; i < items; ++i)
            if (static_cast<uint32_t>(SendDlgItemMessage(page, list, CB_GETITEMDATA, static_cast<uintptr_t>(i), 0)) ==
                chosen)
                select = i;
        if (items > 0) SendDlgItemMessage(page, list, CB_SETCURSEL, static_cast<uintptr_t>(select), 0);
    }
}

// The journal records both settings before they change, so cancel can put them back. An unselected
// mixer list falls back to mixer 0. Back, Next and Cancel stay disabled until OnAudioState answers
// the check.
void CQspAudioTuningWizard::CheckDevices(HWND page) {
    m_journal.Remember("settings:SpeakerAudioDeviceID");
    m_journal.Remember("settings:MicrophoneAudioDeviceID");
    QspSetSettingInt("settings:SpeakerAudioDeviceID", static_cast<int32_t>(SelectedData(page, kIdSpeakers, kNoDevice)),
                     false);
    QspSetSettingInt("settings:MicrophoneAudioDeviceID",
                     static_cast<int32_t>(SelectedData(page, kIdMicrophones, kNoDevice)), false);
    m_speakerMixer = SelectedData(page, kIdSpeakerMixers, 0);
    m_microphoneMixer = SelectedData(page, kIdMicrophoneMixers, 0);
    m_host->ReloadAudioSettings();
    m_host->RequestAudioTest(1);
    SetStatus(kQspWizardDevicesPage, "p2_status_checking", false);
    SetButtons(0);
    EnableCancel(false);
    m_testState = kCheckingDevices;
}

// Only two states wait for an answer. While devices are checked, a non-zero state sends the sheet
// to the problem page and zero sends it to the speaker page; while the problem page is shown, zero
// re-enables its buttons and reports the fix in recording style. Other answers are ignored.
void CQspAudioTuningWizard::OnAudioState(uint32_t state) {
    if (m_testState == kCheckingDevices) {
        m_testState = state != 0 ? kProblemShown : kIdle;
        if (m_sheet != 0)
            SendMessage(m_sheet, PSM_SETCURSELID, 0, state != 0 ? kQspWizardProblemPage : kQspWizardSpeakerPage);
        EnableCancel(true);
    } else if (m_testState == kProblemShown && state == 0) {
        m_testState = kIdle;
        SetButtons(PSWIZB_BACK | PSWIZB_NEXT);
        SetStatus(kQspWizardProblemPage, "p3_status_corrected", true);
    }
}

void CQspAudioTuningWizard::ApplyConnectionChoice(HWND page) {
    // An unchecked dial-up button means broadband.
    const uint32_t bandwidth = IsDlgButtonChecked(page, kIdDialUp) == BST_CHECKED ? 0 : kBroadband;
    const CLbString prefix(bandwidth == 0 ? "apply_dialup_settings_" : "apply_broadband_settings_");
    // The targets of the prefix's settings commands are recorded before QspApplySettingsText
    // writes them, so cancel can undo what they changed.
    m_journal.RememberCommandTargets(prefix);
    QspApplySettingsText(prefix, m_host->GetMenuUnlockSink());
    m_journal.Remember("settings:Bandwidth");
    QspSetSettingInt("settings:Bandwidth", static_cast<int32_t>(bandwidth), false);
    // Dial-up stores 0, which is below kBroadband, so the dial-up page opens.
    m_host->OpenURLFromSetting(bandwidth < kBroadband ? "audio_tuning_wizard:ATWizDialupURL"
                                                      : "audio_tuning_wizard:ATWizBroadbandURL");
}

// Buttons and Cancel stay disabled until OnCalibrateAudioComplete; the status uses the recording
// style while the user must keep quiet.
void CQspAudioTuningWizard::StartCalibration() {
    SetButtons(0);
    EnableCancel(false);
    SetStatus(kQspWizardCalibrationPage, "p6_status_do_not_talk", true);
    m_host->RequestAudioTest(5);
}

// The level is not used. m_calibrated is never reset in Run, so it lasts for the rest of the
// object's life.
void CQspAudioTuningWizard::OnCalibrateAudioComplete(uint32_t) {
    SetStatus(kQspWizardCalibrationPage, "p6_status_complete", false);
    m_calibrated = true;
    SetButtons(PSWIZB_BACK | PSWIZB_NEXT);
    EnableCancel(true);
}

// The test state chosen here decides which of the two levels OnLevels shows on the meter.
void CQspAudioTuningWizard::OnMicrophoneTestState(bool recording) {
    if (GetPage(kQspWizardMicrophonePage) == 0) return;
    m_testState = recording ? kRecording : kPlayingBack;
    SetStatus(kQspWizardMicrophonePage, recording ? "p5_status_recording" : "p5_status_playing_back", recording);
}

// Levels count only while the microphone page is the sheet's current page: the microphone level
// while recording, the speaker level during playback, and 0 otherwise. The time stamp starts the
// fall-back delay.
void CQspAudioTuningWizard::OnLevels(uint32_t speakerLevel, uint32_t microphoneLevel) {
    if (!IsCurrentPage(kQspWizardMicrophonePage)) return;
    const uint32_t level = m_testState == kRecording ? microphoneLevel : m_testState == kPlayingBack ? speakerLevel : 0;
    m_meterPercent = QspLevelToMeterPercent(level);
    m_levelTime = LbGetTimeMs();
    Redraw(GetDlgItem(GetPage(kQspWizardMicrophonePage), kIdMeter));
}

// Nothing happens while the meter already shows 0 or the last level is under kLevelStaleMs old;
// for example, with a level at 10000 ms, a call at 11499 keeps it and a call at 11500 clears it.
void CQspAudioTuningWizard::FallBackLevel(uint64_t now) {
    if (m_meterPercent == 0 || now < m_levelTime + kLevelStaleMs) return;
    m_meterPercent = 0;
    Redraw(GetDlgItem(GetPage(kQspWizardMicrophonePage), kIdMeter));
}

// An overdue fall-back reports 1 rather than 0 so the caller still waits a tick; for example, with
// the level at 10000 and now at 10400 it is due in 1100.
uint64_t CQspAudioTuningWizard::LevelFallBackDueIn(uint64_t now) const {
    if (m_meterPercent == 0) return UINT64_MAX;
    return now >= m_levelTime + kLevelStaleMs ? 1 : m_levelTime + kLevelStaleMs - now;
}

// Position 0..100 is scaled to 0..65535, with negatives clamped to 0 and anything above 100 to
// 65535; for example, 50 gives 32767.
void CQspAudioTuningWizard::OnTrackBar(uint32_t pageId, HWND trackBar) {
    if (trackBar == 0) return;
    const intptr_t position = SendMessage(trackBar, TBM_GETPOS, 0, 0);
    const uint32_t value =
        position > 100 ? 65535 : static_cast<uint32_t>(std::max<intptr_t>(position, 0) * 65535 / 100);
    if (pageId == kQspWizardSpeakerPage) SetSpeakerVolume(value);
    if (pageId == kQspWizardMicrophonePage) SetMicrophoneVolume(value);
}

// The status is drawn with the style of the last SetStatus call, and its text is cut to 255
// characters.
void CQspAudioTuningWizard::OnDrawItem(const void* drawItem) {
    const auto* item = static_cast<const DRAWITEMSTRUCT*>(drawItem);
    if (item == nullptr) return;
    if (item->CtlID == static_cast<uint32_t>(kIdMeter)) QspDrawLevelMeter(item->hDC, item->rcItem, m_meterPercent);
    if (item->CtlID == static_cast<uint32_t>(kIdStatus)) {
        std::string text = GetWindowText(item->hwndItem);
        if (text.size() > 255) text.resize(255);
        QspDrawWizardStatus(item->hDC, item->rcItem, text, m_colours, m_recordingStyle);
    }
}

// Only one mixer handle is open at a time. The wanted mixer is tried first, then every index from
// 0 in order; if all fail m_openMixer stays null. Change notices go to the main window, which
// passes them to OnMixerControlChange.
void CQspAudioTuningWizard::OpenMixer(uint32_t wanted) {
    CloseMixer();
    if (m_mixers == nullptr) return;
    const HWND notify = m_host->GetMainWindow();
    auto tryOpen = [&](uint32_t id) {
        HMIXER h = nullptr;
        if (m_mixers->Open(&h, id, notify, CALLBACK_WINDOW) != MMSYSERR_NOERROR) return false;
        m_openMixer = h;
        return true;
    };
    if (tryOpen(wanted)) return;
    const uint32_t count = m_mixers->GetNumDevs();
    for (uint32_t id = 0; id < count; ++id)
        if (tryOpen(id)) return;
}

// Clearing the handle means OnMixerControlChange ignores every notice until a mixer is opened
// again.
void CQspAudioTuningWizard::CloseMixer() {
    if (m_openMixer != nullptr && m_mixers != nullptr) m_mixers->Close(m_openMixer);
    m_openMixer = nullptr;
}

// The wave-out destination's own volume (component 0) and its wave source volume are looked up,
// and both mutes are written to 0. The track bar then follows the open mixer. With neither volume,
// the host's 0..200 slider stands in: a slider of 100 gives 32767, which shows as 49.
void CQspAudioTuningWizard::SetUpSpeakerPage() {
    OpenMixer(m_speakerMixer);
    m_speakerMaster =
        QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEOUT, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    m_speakerWave = QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEOUT,
                                        MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME);
    // A test voice nobody hears helps nobody: both mutes off.
    for (uint32_t component : {0u, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT}) {
        const TQspMixerControl mute = QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEOUT,
                                                          component, MIXERCONTROL_CONTROLTYPE_MUTE);
        QspWriteMixerControl(m_mixers, m_openMixer, mute, 0);
    }
    if (m_speakerMaster.Exists() || m_speakerWave.Exists())
        OnMixerControlChange(reinterpret_cast<uintptr_t>(m_openMixer),
                             m_speakerMaster.Exists() ? m_speakerMaster.controlId : m_speakerWave.controlId);
    else ShowVolume(kQspWizardSpeakerPage, m_host->GetVolumeSlider(false) * 65535 / 200);
}

// The microphone source's volume on the wave-in line is preferred, with the wave-in line's own
// volume next. Its line is picked as the recording source through a mux, or else a mixer, control.
// Without a volume control the host's microphone slider is shown instead.
void CQspAudioTuningWizard::SetUpMicrophonePage() {
    OpenMixer(m_microphoneMixer);
    m_microphone = QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEIN,
                                       MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME);
    if (!m_microphone.Exists())
        m_microphone =
            QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_VOLUME);
    TQspMixerControl selector =
        QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MUX);
    if (!selector.Exists())
        selector =
            QspFindMixerControl(m_mixers, m_openMixer, MIXERLINE_TARGETTYPE_WAVEIN, 0, MIXERCONTROL_CONTROLTYPE_MIXER);
    if (m_microphone.Exists()) {
        QspSelectMixerSource(m_mixers, m_openMixer, selector, m_microphone.lineId);
        OnMixerControlChange(reinterpret_cast<uintptr_t>(m_openMixer), m_microphone.controlId);
    } else {
        ShowVolume(kQspWizardMicrophonePage, m_host->GetVolumeSlider(true) * 65535 / 200);
    }
}

// Notices from another mixer, or for a control the pages do not show, are ignored. For the
// speaker, both reads are summed and divided by how many of the two controls exist, at least 1;
// for example, 40000 and 20000 give 30000, which ShowVolume turns into 45.
intptr_t CQspAudioTuningWizard::OnMixerControlChange(uintptr_t mixer, uint32_t controlId) {
    if (m_openMixer == nullptr || mixer != reinterpret_cast<uintptr_t>(m_openMixer) || controlId == kQspNoMixerControl)
        return 0;
    if (controlId == m_speakerMaster.controlId || controlId == m_speakerWave.controlId) {
        const uint32_t present = (m_speakerMaster.Exists() ? 1 : 0) + (m_speakerWave.Exists() ? 1 : 0);
        const uint64_t sum = static_cast<uint64_t>(QspReadMixerControl(m_mixers, m_openMixer, m_speakerMaster)) +
                             QspReadMixerControl(m_mixers, m_openMixer, m_speakerWave);
        ShowVolume(kQspWizardSpeakerPage, static_cast<uint32_t>(sum / std::max<uint32_t>(present, 1)));
    } else if (controlId == m_microphone.controlId) {
        ShowVolume(kQspWizardMicrophonePage, QspReadMixerControl(m_mixers, m_openMixer, m_microphone));
    }
    return 0;
}

// The page must still be made and still be that page. Values are scaled from 0..65535 to 0..100,
// with anything above 65535 shown as 100; passing 1 in wParam redraws the track bar.
void CQspAudioTuningWizard::ShowVolume(uint32_t pageId, uint32_t value) {
    const HWND page = GetPage(pageId);
    if (page == 0 || PageIdOf(page) != pageId) return;
    const uint32_t position = value > 65535 ? 100 : static_cast<uint32_t>(static_cast<uint64_t>(value) * 100 / 65535);
    if (position > 100) return;
    SendDlgItemMessage(page, pageId == kQspWizardSpeakerPage ? kIdSpeakerVolume : kIdMicrophoneVolume, TBM_SETPOS, 1,
                       static_cast<intptr_t>(position));
}

void CQspAudioTuningWizard::SetSpeakerVolume(uint32_t value) {
    if (m_speakerMaster.Exists() || m_speakerWave.Exists()) {
        QspWriteMixerControl(m_mixers, m_openMixer, m_speakerMaster, value);
        QspWriteMixerControl(m_mixers, m_openMixer, m_speakerWave, value);
    } else {
        m_host->SetVolumeSlider(false, value * 200 / 65535);
    }
}

void CQspAudioTuningWizard::SetMicrophoneVolume(uint32_t value) {
    if (m_microphone.Exists()) QspWriteMixerControl(m_mixers, m_openMixer, m_microphone, value);
    else m_host->SetVolumeSlider(true, value * 200 / 65535);
}

// Every button and cancel call does nothing once the sheet is gone, so late host answers are
// harmless.
void CQspAudioTuningWizard::SetButtons(uint32_t flags) {
    if (m_sheet != 0) SendMessage(m_sheet, PSM_SETWIZBUTTONS, 0, static_cast<intptr_t>(flags));
}

void CQspAudioTuningWizard::EnableCancel(bool enable) {
    if (m_sheet != 0) EnableWindow(GetDlgItem(m_sheet, IDCANCEL), enable);
}

// The style is stored even when the page has not been made, so the next status drawn uses it. The
// text comes from kTextSection plus ":" plus the key; a null key blanks it. The redraw makes the
// owner-drawn status show the new text.
void CQspAudioTuningWizard::SetStatus(uint32_t pageId, const char* key, bool recording) {
    m_recordingStyle = recording;
    const HWND page = GetPage(pageId);
    if (page == 0) return;
    const CLbString text = key != nullptr ? QspGetSettingString(CLbString(kTextSection) + ":" + key, "") : CLbString();
    SetDlgItemText(page, kIdStatus, text.GetUTF8());
    Redraw(GetDlgItem(page, kIdStatus));
}

// The page must exist and be the one the sheet reports as current.
bool CQspAudioTuningWizard::IsCurrentPage(uint32_t pageId) {
    const HWND page = GetPage(pageId);
    return m_sheet != 0 && page != 0 && static_cast<HWND>(SendMessage(m_sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) == page;
}
