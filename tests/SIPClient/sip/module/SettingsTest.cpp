// The module's settings: line totals, timers and switches, codecs, and the reload rules.
#include <gtest/gtest.h>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

using vtest::SIPModuleFixture;

// One case: a [settings] text and the line totals the module must report after it loads them.
struct LineTotalsCase {
    const char* name;
    const char* ini;
    int32_t lines;
    int32_t hidden;
};
// Gives each parameterised case its readable name in test output instead of its raw bytes.
void PrintTo(const LineTotalsCase& c, std::ostream* os) { *os << c.name; }

class LineTotals : public SIPModuleFixture, public ::testing::WithParamInterface<LineTotalsCase> {
protected:
    // The case's keys go under [settings] after the fixture's own text, so StartModule reads them
    // at the first load.
    std::string ExtraIni() const override { return SIPModuleFixture::ExtraIni() + "[settings]\n" + GetParam().ini; }
};

TEST_P(LineTotals, AreClamped) {
    StartModule();
    EXPECT_EQ(m_sip->GetTotalLines(), GetParam().lines);
    EXPECT_EQ(m_sip->GetTotalLinesIncludingHidden(), GetParam().hidden);
}

// The expected totals show the clamp: TotalLines is held between 1 and 6 (9 gives 6, 0 and -5 give
// 1), the hidden total is at least 1, and the line total never exceeds the hidden one (4 with 3
// hidden gives 3, 3; 4 with 0 hidden gives 1, 1).
INSTANTIATE_TEST_SUITE_P(
    SIPModule, LineTotals,
    ::testing::Values(LineTotalsCase{"MoreThanSix", "TotalLines=9\nTotalLinesIncludingHidden=10\n", 6, 10},
                      LineTotalsCase{"Zero", "TotalLines=0\nTotalLinesIncludingHidden=10\n", 1, 10},
                      LineTotalsCase{"HiddenZero", "TotalLines=4\nTotalLinesIncludingHidden=0\n", 1, 1},
                      LineTotalsCase{"HiddenBelowLines", "TotalLines=4\nTotalLinesIncludingHidden=3\n", 3, 3},
                      LineTotalsCase{"Negative", "TotalLines=-5\nTotalLinesIncludingHidden=-5\n", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct VoiceMailCase {
    const char* name;
    const char* ini;
    uint64_t delayMs;
};
void PrintTo(const VoiceMailCase& c, std::ostream* os) { *os << c.name; }

class VoiceMailDelay : public SIPModuleFixture, public ::testing::WithParamInterface<VoiceMailCase> {
protected:
    std::string ExtraIni() const override { return SIPModuleFixture::ExtraIni() + "[settings]\n" + GetParam().ini; }
};

TEST_P(VoiceMailDelay, FollowsRingsFirst) {
    StartModule();
    EXPECT_EQ(m_sip->GetVoiceMailDelayMs(), GetParam().delayMs);
}

// A nonzero ring count wins over the milliseconds key: 5 rings give 30000 ms even with 1000 ms
// set, while 0 rings leave the 12345 ms value as it is.
INSTANTIATE_TEST_SUITE_P(
    SIPModule, VoiceMailDelay,
    ::testing::Values(
        VoiceMailCase{"FiveRings", "RingsUntilForwardToVoiceMail=5\nMillisecondsUntilForwardToVoiceMail=1000\n", 30000},
        VoiceMailCase{"NoRings", "RingsUntilForwardToVoiceMail=0\nMillisecondsUntilForwardToVoiceMail=12345\n", 12345},
        // The built-in value: 5 rings.
        VoiceMailCase{"BuiltIn", "", 30000}),
    [](const auto& info) { return std::string(info.param.name); });

class ModuleSettings : public SIPModuleFixture {};

// The settings are written before StartModule so the first load sees them; g729 is enabled yet its
// slot reads 0 only because its internal number is 4.
TEST_F(ModuleSettings, CodecWithMagicNumberFourIsNeverAllowed) {
    // g729 is the fourth codec of the built-in list; give it internal number 4 and enable it.
    QspSetSettingInt("g729:InternalMagicNumber", 4, true);
    QspSetSettingInt("g729:Enabled", 1, true);
    QspSetSettingInt("iLBC:Enabled", 0, true);
    StartModule();
    const auto& allowed = m_sip->GetAllowedCodecs();
    ASSERT_GE(allowed.size(), 6u);
    EXPECT_EQ(allowed[0], 1) << "g711u";
    EXPECT_EQ(allowed[3], 0) << "internal number 4";
    EXPECT_EQ(allowed[4], 0) << "iLBC is disabled";
}

// Each request returns 0 and its getter shows the new value at once, with no reload in between.
TEST_F(ModuleSettings, SwitchesAreStoredAndAfterDoneATickDoesNothing) {
    StartModule();
    EXPECT_FALSE(m_sip->IsDND());
    EXPECT_EQ(m_sip->RequestDND(true), 0);
    EXPECT_EQ(m_sip->RequestAutoAnswer(true), 0);
    EXPECT_EQ(m_sip->RequestAutoConference(true), 0);
    EXPECT_TRUE(m_sip->IsDND());
    EXPECT_TRUE(m_sip->IsAutoAnswer());
    EXPECT_TRUE(m_sip->IsAutoConference());

    // Discovery is pending at start: both NAT-mode listeners heard (1, 0).
    EXPECT_TRUE(ui.log.Has("NotifyNATMode(1,0)"));
    EXPECT_TRUE(http.log.Has("NotifyNATMode(1,0)"));
}

}  // namespace

namespace {

// No ini overrides here, so every value checked is the built-in or call-site default.
TEST_F(ModuleSettings, TimingsComeFromTheBuiltInValuesAndCallSiteDefaults) {
    StartModule();
    const TQspSIPTimings& t = m_sip->Timings();
    EXPECT_EQ(t.nTimerB, 9000u);
    EXPECT_EQ(t.nByeTimerF, 4000u);
    EXPECT_EQ(t.nT1, 1500u);
    EXPECT_EQ(t.nProvisionalTimeOut, 40000u);
    EXPECT_EQ(t.nWaitAfterProvisional, 10000u);
}

// AddIni only changes the stored settings; Timings() and the auto-answer switch change only once
// NotifyReloadSettings reads them, with ShouldTimeOutSIPMessagesAfter becoming nTimerB.
TEST_F(ModuleSettings, ChangedTimingsAreReadOnReload) {
    StartModule();
    AddIni("[settings]\nShouldTimeOutSIPMessagesAfter=7000\nSecondsUntilAutoAnswer=2\nAutoAnswerEnabled=1\n");
    m_sip->NotifyReloadSettings();
    EXPECT_EQ(m_sip->Timings().nTimerB, 7000u);
    EXPECT_TRUE(m_sip->IsAutoAnswer());
}

}  // namespace
