// The common window and dialog procedures: the object behind a window is reached through the
// window, held for the window's life and let go with it; the handler decides whether the default
// procedure answers; the dialog that is open is the one closing the user interface closes.
#include <gtest/gtest.h>

#include <vector>

#include "SIPClient/ui/window/QspWindowDispatch.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"
#include "platform/gui/dialog/Dialog.h"
#include "platform/gui/dialog/DialogTemplate.h"
#include "platform/gui/null/NullDisplay.h"
#include "platform/gui/window/Display.h"

namespace {

constexpr uint32_t kAnswered = vplat::WM_USER + 1;  // the handler answers 42 itself
constexpr uint32_t kCloseNow = vplat::WM_USER + 2;  // a dialog asks the dispatcher to close it

// Logs the kind and id of every message and counts references; it turns default processing off for
// kAnswered, records the current dialog on WM_INITDIALOG, and closes the current dialog when
// kCloseNow arrives.
class FakeObject : public IQspWindowObject {
public:
    intptr_t OnWindowMessage(uint32_t kind, TQspWindowMessage& message) override {
        kinds.push_back(kind);
        messages.push_back(message.message);
        if (message.message == kAnswered) {
            message.defaultProcessing = false;
            return 42;
        }
        if (message.message == vplat::WM_INITDIALOG) {
            currentAtInit = QspGetCurrentDialog();
            // Posted rather than closed here, so the close runs from the dialog's own loop after
            // initialisation has returned.
            vplat::PostMessage(message.window, kCloseNow, 0, 0);
            return 1;
        }
        if (message.message == kCloseNow) QspCloseCurrentDialog();
        return 0;
    }
    void AddWindowReference() override { ++references; }
    void ReleaseWindowReference() override { --references; }

    int references = 0;
    vplat::HWND currentAtInit = 0;
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> messages;
};

// The window and dialog procedures pass different kinds, so each test can check that its object
// only ever gets the kind that its procedure gave.
intptr_t TestWindowProc(vplat::HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspWindowDispatch(window, message, wParam, lParam, kQspWindowKindDiagnostics);
}

intptr_t TestDialogProc(vplat::HWND dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return QspDialogDispatch(dialog, message, wParam, lParam, kQspDialogImportOptions);
}

class WindowDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vplat::AttachDisplay(&m_display)); }
    void TearDown() override { vplat::DetachDisplay(); }
    vplat::NullDisplay m_display;
};

TEST_F(WindowDispatchTest, TheWindowHoldsItsObjectForItsLifeAndTheHandlerChoosesTheAnswer) {
    ASSERT_TRUE(vplat::RegisterClass("DispatchTestClass", &TestWindowProc));
    // The object outlives DestroyWindow, so its counters and logs can still be read after the
    // window is gone.
    FakeObject object;
    vplat::HWND window = vplat::CreateWindowEx(0, "DispatchTestClass", "", vplat::WS_POPUP, 0, 0, 10, 10, 0, &object);
    ASSERT_NE(window, 0u);
    // The reference is taken when the window is created and dropped by DestroyWindow, which brings
    // the count back to 0.
    EXPECT_EQ(object.references, 1);
    EXPECT_EQ(vplat::SendMessage(window, kAnswered, 0, 0), 42);
    // Left to the default procedure, which answers an unknown message with 0.
    EXPECT_EQ(vplat::SendMessage(window, vplat::WM_USER + 3, 0, 0), 0);
    EXPECT_TRUE(vplat::DestroyWindow(window));
    EXPECT_EQ(object.references, 0);
    ASSERT_FALSE(object.kinds.empty());
    for (uint32_t kind : object.kinds) EXPECT_EQ(kind, kQspWindowKindDiagnostics);
    // The object is already in place for WM_CREATE, the first message it sees.
    EXPECT_EQ(object.messages.front(), vplat::WM_CREATE);
    EXPECT_TRUE(vplat::UnregisterClass("DispatchTestClass"));
}

TEST_F(WindowDispatchTest, AWindowMadeWithoutAnObjectGetsDefaultProcessingOnly) {
    ASSERT_TRUE(vplat::RegisterClass("DispatchTestClass2", &TestWindowProc));
    vplat::HWND window = vplat::CreateWindowEx(0, "DispatchTestClass2", "", vplat::WS_POPUP, 0, 0, 10, 10, 0, nullptr);
    ASSERT_NE(window, 0u);
    // With no object, even kAnswered reaches the default procedure and gets 0.
    EXPECT_EQ(vplat::SendMessage(window, kAnswered, 0, 0), 0);
    EXPECT_TRUE(vplat::DestroyWindow(window));
    EXPECT_TRUE(vplat::UnregisterClass("DispatchTestClass2"));
}

TEST_F(WindowDispatchTest, TheOpenDialogIsCurrentUntilItGoesAndClosingItCancels) {
    vplat::DialogTemplate dialog;
    ASSERT_TRUE(
        vplat::ParseDialogTemplate("dialog 374 100 60\ncaption \"Options\"\n"
                                   "default 1 10 40 40 14 \"OK\"\n",
                                   &dialog));
    FakeObject object;
    EXPECT_EQ(QspGetCurrentDialog(), 0u);
    // Runs modally, with the object as the init parameter; the posted kCloseNow closes the dialog,
    // which ends it with IDCANCEL.
    const intptr_t result =
        vplat::DialogBoxIndirectParam(dialog, 0, &TestDialogProc, reinterpret_cast<intptr_t>(&object));
    EXPECT_EQ(result, vplat::IDCANCEL);
    // The dialog was current during WM_INITDIALOG, is cleared once it is gone, and its reference
    // is released with it.
    EXPECT_NE(object.currentAtInit, 0u);
    EXPECT_EQ(QspGetCurrentDialog(), 0u);
    EXPECT_EQ(object.references, 0);
    for (uint32_t kind : object.kinds) EXPECT_EQ(kind, kQspDialogImportOptions);
    // With nothing open, closing does nothing.
    QspCloseCurrentDialog();
}

}  // namespace
