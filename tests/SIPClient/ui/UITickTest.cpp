// The interface's tick runs only while something needs it: an idle phone does not wake for it,
// and a notice from another module or a person's input starts it again.
#include <gtest/gtest.h>

#include <chrono>

#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/ILbStub.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbWorkMessage.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspSIPProtocol.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/ui/CQspSIPUI.h"
#include "SIPClient/ui/UIModuleFixture.h"
#include "platform/Thread.h"
#include "platform/Win32Values.h"
#include "platform/Window.h"

namespace {

using namespace std::chrono_literals;

class CIdleTickSIPProtocol : public CLbLifeTime, public CLbIgnoringIQspSIPProtocol {
public:
    LB_FORWARD_REFERENCE(CLbLifeTime)

private:
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspSIPProtocol, GetRegisterListHead(), kModuleGUIDText_CQspSIPProtocol)
};

class NoticeStub : public ILbStub {
public:
    void Execute(void*) override {}
    void Discard() override {}
};

class UITick : public vtest::UIModuleFixture<CIdleTickSIPProtocol> {
protected:
    void SetUp() override {
        vtest::UIModuleFixture<CIdleTickSIPProtocol>::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(WaitLoaded());
    }
    // A firing of the timer's own tick (by hand while it is parked).
    void Tick() { m_ui->NotifyTimeEvent(m_ui->GetTickTimerId(), 0); }
    // The tick as the timer runs it, with the parts' state as it is now.
    bool ParksAfterATick() {
        Tick();
        return m_ui->IsTickParked();
    }
    void Notice() {
        NoticeStub notice;
        ASSERT_TRUE(LbPostWorkMessage(0, vplat::GetCurrentThreadId(), &notice, nullptr));
        RunWork(0ms, [] { return false; });
    }
};

TEST_F(UITick, StopsWhileIdleAndStartsAgainOnWorkOrInput) {
    ASSERT_NE(m_ui->GetTickTimerId(), 0u);
    ASSERT_TRUE(ParksAfterATick()) << "an idle phone has nothing to tick for";
    EXPECT_EQ(m_ui->GetTickTimerId(), 0u);
    EXPECT_GT(m_ui->TickDueIn(LbGetTimeMs()), 0u);

    vplat::SendMessage(m_ui->GetMainWindow(), vplat::WM_MOUSEMOVE, 0, 0);
    EXPECT_FALSE(m_ui->IsTickParked()) << "input to a window starts the tick";
    EXPECT_NE(m_ui->GetTickTimerId(), 0u);

    ASSERT_TRUE(ParksAfterATick());
    Notice();
    EXPECT_FALSE(m_ui->IsTickParked()) << "a notice from another module starts the tick";
}

TEST_F(UITick, KeepsTickingWhileALineNeedsIt) {
    ASSERT_TRUE(ParksAfterATick());
    const struct {
        const char* what;
        uint32_t state;
    } cases[] = {{"ringing", eLineStateIncomingWaitingForRTP}, {"a call with its timer shown", eLineStateConnected}};
    for (const auto& c : cases) {
        Notice();
        m_ui->NotifyLineState(1, 0, c.state, false);
        EXPECT_FALSE(ParksAfterATick()) << c.what;
        EXPECT_EQ(m_ui->TickDueIn(LbGetTimeMs()), 0u) << c.what;
    }
    // Hung up, the display settles in one tick and the tick stops again.
    m_ui->NotifyLineHungUp(1);
    Tick();
    EXPECT_TRUE(ParksAfterATick());
}

}  // namespace
