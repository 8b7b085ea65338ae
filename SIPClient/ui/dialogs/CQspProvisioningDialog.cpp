/*
 * Runs the sign-up form modally and keeps it in step with answers that arrive whether or not it is
 * open. Request opens it through DialogBoxParam, and the dialog procedure passes its messages to
 * OnWindowMessage. m_hDialog is set only between WM_INITDIALOG and WM_DESTROY, and the methods
 * called from outside the window check it before they touch the window. DataArrived,
 * PictureArrived and NATModeFound change the state and call Refresh, which reads the edits back
 * and lets ShowState redraw the form and enable it only when IsReady holds. The provisioning data
 * must arrive before the picture is asked for, and the waiting flag behind m_pWaitingForServer is
 * shared with the caller.
 */
#include "SIPClient/ui/dialogs/CQspProvisioningDialog.h"

#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/http/CQspPixelBlock.h"
#include "SIPClient/app/interfaces/IQspHTTPCalls.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SIPClient/ui/dialogs/IQspAccountDialogsHost.h"
#include "SIPClient/ui/dialogs/QspAccountDialogWindow.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/gfx/Resources.h"

namespace {

constexpr uint32_t kTemplate = 221;
constexpr int kPicture = 1031;
constexpr int kCountryList = 1029;
// The edits of the five texts, in the order of CQspProvisioningDialog::EText.
constexpr int kEdits[CQspProvisioningDialog::kTextCount] = {1018, 1032, 1015, 1016, 1017};
// Timer id for the end of the hold-off; WM_TIMER ignores any other id, and WM_DESTROY kills it.
constexpr uintptr_t kHoldOffTimer = 1;

const CLbString kProvisioningSection("provisioning_dialog");

CLbString ProvisioningKey(const char* text) { return CLbString(text); }

// The dialog procedure that Request hands to DialogBoxParam; it passes each message, with this
// dialog's kind, to QspDialogDispatch.
intptr_t ProvisioningProc(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspDialogDispatch(dialog, message, wParam, lParam, kQspDialogProvisioning);
}

}  // namespace

// Every method uses both pointers without checking them, so they must stay valid for this object's
// whole life.
CQspProvisioningDialog::CQspProvisioningDialog(IQspAccountDialogsHost* host, bool* waitingForServer)
    : m_pHost(host), m_pWaitingForServer(waitingForServer) {}

CQspProvisioningDialog::~CQspProvisioningDialog() { ReleasePictures(); }

// A clock set by SetClock takes precedence, so a test can drive the reopen guard and the hold-off;
// otherwise LbGetTimeMs is used.
uint64_t CQspProvisioningDialog::Now() const { return m_pfnClock != nullptr ? m_pfnClock() : LbGetTimeMs(); }

// All five must hold: data received, a security picture (the default picture does not count), a
// non-empty country list, no pending server answer, and a NAT result; before NATModeFound has run,
// the form stays disabled even with data and picture in.
bool CQspProvisioningDialog::IsReady() const {
    return m_bDataReceived && m_hPicture != nullptr && !m_countries.names.empty() && !*m_pWaitingForServer &&
           m_bNATKnown;
}

intptr_t CQspProvisioningDialog::Request() {
    // Refused with -1 when the dialog is already open, once an existing account was chosen (which
    // holds for this object's life), or when the host allows no modal dialog.
    if (m_hDialog != 0 || m_bExistingAccountChosen || !m_pHost->CanOpenModalDialog()) return -1;
    if (QspGetSettingInt(ProvisioningKey("settings:AllowProvisioningDialog"), 1) == 0) return -1;
    const uint64_t lastClosed = m_pHost->GetSettingsLastOpened();
    // lastClosed is 0 when it was never set or was cleared; otherwise, for example, closing at
    // 10000 ms and asking again at 13000 ms gives 3000 < 5000, so no dialog opens.
    if (lastClosed != 0 && Now() - lastClosed < kReopenGuardMs) return -1;

    // DialogBoxParam blocks until EndDialog, so the modal flag covers exactly the time the dialog
    // runs.
    m_pHost->SetModalDialogUp(true);
    const intptr_t result = vplat::DialogBoxParam(kTemplate, m_pHost->GetMainWindow(), ProvisioningProc,
                                                  reinterpret_cast<intptr_t>(static_cast<IQspWindowObject*>(this)));
    // The end time also goes into the host's shared time, which the settings request uses for its
    // own reopen guard.
    m_nLastEnded = Now();
    m_pHost->SetSettingsLastOpened(m_nLastEnded);
    m_pHost->SetModalDialogUp(false);
    // Choosing an existing account clears the shared time first, so the settings request that
    // follows is not held off by the close just recorded.
    if (result == kUseExisting) {
        m_pHost->SetSettingsLastOpened(0);
        m_pHost->RequestSettingsDialog();
    }
    return result;
}

// Keeps at most one request of each kind outstanding: the provisioning data first, and the
// security picture only once the data has arrived. A forced retry re-sends data that was already
// asked for, unless the hold-off after a failure is still running.
void CQspProvisioningDialog::FetchMissing(bool forcedRetry) {
    IQspHTTPCalls* http = m_pHost->GetHTTPCalls();
    if (!m_bDataReceived) {
        if (forcedRetry) {
            // Within the pause after failed data, the retry waits for the pause's end.
            if (m_nHoldOffUntil != 0 && Now() < m_nHoldOffUntil) {
                // The timer fires for the rest of the pause (hold-off until 12000 and now 10500
                // gives 1500 ms), and its handler repeats this forced retry; with no open dialog
                // only the flag is set.
                m_bRetryAfterHoldOff = true;
                if (m_hDialog != 0)
                    vplat::SetTimer(m_hDialog, kHoldOffTimer, static_cast<uint32_t>(m_nHoldOffUntil - Now()));
                return;
            }
            // Clearing the flag lets the data request below go out again.
            m_bDataRequested = false;
        }
        if (!m_bDataRequested && http != nullptr) {
            m_bDataRequested = true;
            http->GetProvisioningIniData(nullptr);
        }
        return;
    }
    if (m_hPicture == nullptr && !m_bPictureRequested && http != nullptr) {
        m_bPictureRequested = true;
        http->GetProvisioningSecurityJPG(
            QspGetSettingString(ProvisioningKey("provisioning:SecurityJPGURL"), CLbString()).GetUTF8());
    }
}

void CQspProvisioningDialog::DataArrived(const char* text) {
    // An answer nobody asked for is ignored, as is one arriving after a success has already
    // cleared the flag.
    if (!m_bDataRequested) return;
    TQspSettingsMap map(true, 101, 11);
    const TQspAccountAnswer answer = QspReadAccountAnswer(text, &map);
    m_bDataReceived = answer.success;
    if (!m_bDataReceived) {
        // Data requested stays set: only a later opening asks again, and not before the pause ends.
        m_nHoldOffUntil = Now() + kFailedDataHoldOffMs;
        return;
    }
    // The answer's settings commands are applied before the country list is read, because that
    // list comes from the settings.
    QspApplyAnswerCommands(&map, m_pHost->GetMenuUnlockSink());
    m_pHost->MessagesAvailable(text);
    m_countries = QspReadCountryList();
    // ShowState adds countries only to an empty combo box, so the old entries are removed here to
    // let the new list show.
    if (m_hDialog != 0) vplat::SendDlgItemMessage(m_hDialog, kCountryList, vplat::CB_RESETCONTENT, 0, 0);
    // Cleared so that later answers are ignored; m_bDataReceived now keeps FetchMissing from
    // asking again.
    m_bDataRequested = false;
    Refresh();
}

void CQspProvisioningDialog::PictureArrived(const void* image, uint8_t* pixels) {
    // The pixel copy is not needed, because the bitmap is built from the block's own pixels.
    LbHeapFree(&pixels);
    auto* block = static_cast<CQspPixelBlock*>(const_cast<void*>(image));
    // A picture that was not asked for is dropped. The request flag is cleared even when the block
    // or the bitmap is missing, so the next ShowState asks again.
    if (m_bPictureRequested) {
        m_bPictureRequested = false;
        if (block != nullptr) {
            vplat::HBITMAP picture =
                vplat::CreateBitmap(static_cast<int32_t>(block->GetWidth()), static_cast<int32_t>(block->GetHeight()),
                                    1, 32, block->GetPixels());
            if (picture != nullptr) {
                // The control lets go of the old picture before it is deleted.
                if (m_hDialog != 0)
                    vplat::SendDlgItemMessage(m_hDialog, kPicture, vplat::STM_SETIMAGE, vplat::IMAGE_BITMAP, 0);
                if (m_hPicture != nullptr) vplat::DeleteObject(m_hPicture);
                m_hPicture = picture;
            }
        }
        Refresh();
    }
    delete block;
}

// Marks NAT as known and then asks for the account download at most once. The waiting flag, set
// after the call, stops a second download and keeps the form disabled until the answer comes. The
// first Refresh shows the new readiness and the second the waiting state.
void CQspProvisioningDialog::NATModeFound(uint32_t mode) {
    m_bNATKnown = true;
    m_nNATMode = mode;
    Refresh();
    const CLbString url = QspGetSettingString(ProvisioningKey("provisioning:DownloadAccountInfoURL"), CLbString());
    IQspHTTPCalls* http = m_pHost->GetHTTPCalls();
    if (*m_pWaitingForServer || url.IsEmpty() || http == nullptr) return;
    http->CreateProvisioningAccountFromURL(url.GetUTF8());
    *m_pWaitingForServer = true;
    Refresh();
}

void CQspProvisioningDialog::ReleasePictures() {
    // The control is detached before the bitmaps are deleted, and the loaded flag is reset so that
    // ShowPicture loads the default picture again.
    if (m_hDialog != 0) vplat::SendDlgItemMessage(m_hDialog, kPicture, vplat::STM_SETIMAGE, vplat::IMAGE_BITMAP, 0);
    if (m_hPicture != nullptr) vplat::DeleteObject(m_hPicture);
    if (m_hDefaultPicture != nullptr) vplat::DeleteObject(m_hDefaultPicture);
    m_hPicture = nullptr;
    m_hDefaultPicture = nullptr;
    m_bDefaultPictureLoaded = false;
}

void CQspProvisioningDialog::EndWithOk() {
    if (m_hDialog != 0) vplat::EndDialog(m_hDialog, vplat::IDOK);
}

void CQspProvisioningDialog::ShowPicture() {
    // The flag is set even when loading fails, so a missing default bitmap is not loaded again on
    // every refresh.
    if (!m_bDefaultPictureLoaded) {
        m_hDefaultPicture = vplat::LoadBitmap(kDefaultPictureId);
        m_bDefaultPictureLoaded = true;
    }
    vplat::HBITMAP shown = m_hPicture != nullptr ? m_hPicture : m_hDefaultPicture;
    if (shown == nullptr) return;
    const auto current = reinterpret_cast<vplat::HBITMAP>(
        vplat::SendDlgItemMessage(m_hDialog, kPicture, vplat::STM_GETIMAGE, vplat::IMAGE_BITMAP, 0));
    // A refresh with an unchanged picture sends no STM_SETIMAGE.
    if (current != shown)
        vplat::SendDlgItemMessage(m_hDialog, kPicture, vplat::STM_SETIMAGE, vplat::IMAGE_BITMAP,
                                  reinterpret_cast<intptr_t>(shown));
}

// The texts are read untrimmed first, so what is being typed survives the redraw in ShowState.
void CQspProvisioningDialog::Refresh() {
    if (m_hDialog == 0) return;
    ReadTexts(false);
    ShowState();
}

// The edits' texts become the form's own, the security hint counting as no text: trimmed once
// the person left a field or pressed OK; as they stand for a refresh, which may come while they
// type, so what they are typing is shown again exactly as it is (nothing taken, the caret kept).
void CQspProvisioningDialog::ReadTexts(bool trimmed) {
    for (uint32_t t = 0; t < kTextCount; ++t) {
        if (trimmed) {
            m_strTexts[t] = QspReadTrimmedText(m_hDialog, kEdits[t]);
        } else if (vplat::GetDlgItem(m_hDialog, kEdits[t]) != 0) {
            m_strTexts[t] = CLbString(vplat::GetDlgItemText(m_hDialog, kEdits[t]).c_str());
        }
    }
    const CLbString hint = SecurityHint();
    // The hint is matched ignoring case, and only when one is configured, so an empty hint never
    // blanks the field.
    if (!hint.IsEmpty() && m_strTexts[kSecurityText].Compare(hint, true) == 0) m_strTexts[kSecurityText] = CLbString();
}

CLbString CQspProvisioningDialog::SecurityHint() const {
    return QspGetSettingString(ProvisioningKey("provisioning:SecurityJPGText"), CLbString());
}

void CQspProvisioningDialog::ShowText(int id, const CLbString& text) {
    if (vplat::GetDlgItemText(m_hDialog, id) != text.GetUTF8()) vplat::SetDlgItemText(m_hDialog, id, text.GetUTF8());
}

// Every show also calls FetchMissing(false), so a picture whose request came back empty is asked
// for again on the next refresh.
void CQspProvisioningDialog::ShowState() {
    if (m_hDialog == 0) return;
    FetchMissing(false);
    ShowPicture();
    const auto count = vplat::SendDlgItemMessage(m_hDialog, kCountryList, vplat::CB_GETCOUNT, 0, 0);
    // The combo box is filled only while it is empty, and an empty country list empties it.
    if (m_countries.names.empty()) {
        if (count != 0) vplat::SendDlgItemMessage(m_hDialog, kCountryList, vplat::CB_RESETCONTENT, 0, 0);
    } else if (count == 0) {
        for (const CLbString& name : m_countries.names)
            vplat::SendDlgItemMessage(m_hDialog, kCountryList, vplat::CB_ADDSTRING, 0,
                                      reinterpret_cast<intptr_t>(name.GetUTF8()));
        vplat::SendDlgItemMessage(m_hDialog, kCountryList, vplat::CB_SETCURSEL, m_countries.selected, 0);
    }
    CLbString security = m_strTexts[kSecurityText];
    // An empty security text shows the hint instead, and ReadTexts turns the hint back into empty.
    if (security.IsEmpty()) security = SecurityHint();
    for (uint32_t t = 0; t < kTextCount; ++t) ShowText(kEdits[t], t == kSecurityText ? security : m_strTexts[t]);
    const bool ready = IsReady();
    for (int id : kEdits) QspEnableControl(m_hDialog, id, ready);
    QspEnableControl(m_hDialog, kCountryList, ready);
    QspEnableControl(m_hDialog, vplat::IDOK, ready);
    // "Use existing" does not depend on readiness: it can be clicked before any data arrives, but
    // not while a server answer is pending or when the setting forbids it.
    QspEnableControl(
        m_hDialog, static_cast<int>(kUseExisting),
        !*m_pWaitingForServer && QspGetSettingBool(ProvisioningKey("provisioning:AllowUseExistingAccount"), true));
}

void CQspProvisioningDialog::ReadBack() {
    if (m_hDialog == 0) return;
    ReadTexts(true);
    // Both passwords are cleared when both are filled and differ (for example "abc" and "abd"); if
    // one field is empty, the other stays as typed.
    if (!m_strTexts[kPassword].IsEmpty() && !m_strTexts[kPasswordAgain].IsEmpty() &&
        m_strTexts[kPassword].Compare(m_strTexts[kPasswordAgain]) != 0) {
        m_strTexts[kPassword] = CLbString();
        m_strTexts[kPasswordAgain] = CLbString();
    }
    const intptr_t selected = vplat::SendDlgItemMessage(m_hDialog, kCountryList, vplat::CB_GETCURSEL, 0, 0);
    // A negative result means nothing is selected, so the previous index is kept.
    if (selected >= 0) m_countries.selected = static_cast<uint32_t>(selected);
    ShowState();
}

void CQspProvisioningDialog::CreateAccount() {
    // The form is read back and redrawn first; after that every text must be non-empty and the two
    // passwords must be equal, or nothing is sent.
    ReadBack();
    if (!IsReady()) return;
    for (const CLbString& text : m_strTexts)
        if (text.IsEmpty()) return;
    if (m_strTexts[kPassword].Compare(m_strTexts[kPasswordAgain]) != 0) return;
    IQspHTTPCalls* http = m_pHost->GetHTTPCalls();
    if (http == nullptr) return;
    CLbString country;
    // An index beyond the list of codes sends an empty country.
    if (m_countries.selected < m_countries.codes.size())
        country = CLbString(static_cast<unsigned long>(m_countries.codes[m_countries.selected]));
    const CLbString url = QspGetSettingString(ProvisioningKey("provisioning:CreateAccountURL"), CLbString());
    http->CreateProvisioningAccount(url.GetUTF8(), m_strTexts[kSecurityText].GetUTF8(), m_strTexts[kName].GetUTF8(),
                                    m_strTexts[kEmail].GetUTF8(), country.GetUTF8(), m_strTexts[kPassword].GetUTF8());
    *m_pWaitingForServer = true;
    ReadBack();
}

intptr_t CQspProvisioningDialog::OnWindowMessage(uint32_t, TQspWindowMessage& message) {
    switch (message.message) {
    case vplat::WM_INITDIALOG:
        // The handle is stored first, because every later step here checks it.
        m_hDialog = message.window;
        // Each opening is a forced retry: data that failed before is asked for again, after the
        // hold-off if that is still running.
        FetchMissing(true);
        // The texts kept from an earlier opening fill the new, empty edits.
        ShowState();
        QspApplyAccountDialogTexts(m_hDialog, kProvisioningSection);
        return 1;
    case vplat::WM_COMMAND:
        OnCommand(vplat::LOWORD(message.wParam), vplat::HIWORD(message.wParam));
        return 1;
    case vplat::WM_TIMER:
        if (message.wParam != kHoldOffTimer) return 0;
        vplat::KillTimer(m_hDialog, kHoldOffTimer);
        // The hold-off is over, so a retry queued during it runs now and redraws the form.
        m_nHoldOffUntil = 0;
        if (m_bRetryAfterHoldOff) {
            m_bRetryAfterHoldOff = false;
            FetchMissing(true);
            Refresh();
        }
        return 1;
    case vplat::WM_DESTROY:
        vplat::KillTimer(m_hDialog, kHoldOffTimer);
        m_bRetryAfterHoldOff = false;
        // Clearing the handle keeps later answers and refreshes away from the destroyed window; a
        // queued retry is dropped, and the next opening retries anyway.
        m_hDialog = 0;
        return 0;
    default:
        return 0;
    }
}

void CQspProvisioningDialog::OnCommand(uint32_t id, uint32_t code) {
    // Leaving any edit, leaving the country list or changing its selection copies the form back
    // into the stored texts.
    if (code == vplat::EN_KILLFOCUS ||
        (id == kCountryList && (code == vplat::CBN_KILLFOCUS || code == vplat::CBN_SELCHANGE))) {
        ReadBack();
        return;
    }
    if (code != vplat::BN_CLICKED) return;
    if (id == vplat::IDOK) {
        // OK is ignored while a server answer is pending.
        if (!*m_pWaitingForServer) CreateAccount();
    } else if (id == vplat::IDCANCEL) {
        vplat::EndDialog(m_hDialog, vplat::IDCANCEL);
    } else if (id == static_cast<uint32_t>(kUseExisting)) {
        // Once this is set, Request refuses to open the dialog again for the rest of this object's
        // life.
        m_bExistingAccountChosen = true;
        vplat::EndDialog(m_hDialog, kUseExisting);
    }
}
