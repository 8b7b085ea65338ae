// The line and call storage: numbers, Call-IDs (compared case-sensitively), walking order.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

class ModuleStorage : public vtest::SIPModuleFixture {};

TEST_F(ModuleStorage, LinesByNumberAndCaseSensitiveCallID) {
    StartModule();
    TQspLineInfo* a = m_sip->AddLineRecord(1, 0, "Call-A@host");
    TQspLineInfo* b = m_sip->AddLineRecord(2, 0, "");
    EXPECT_EQ(m_sip->GetLineInfo(1), a);
    EXPECT_EQ(m_sip->FindLineByCallID("Call-A@host"), a);
    EXPECT_EQ(m_sip->FindLineByCallID("call-a@host"), nullptr);
    // A made Call-ID: a GUID without braces, "@", the listen host.
    EXPECT_TRUE(std::regex_match(
        std::string(b->m_strCallID.GetUTF8()),
        std::regex("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}@127\\.0\\.0\\.1")))
        << b->m_strCallID.GetUTF8();
    EXPECT_EQ(b->m_nProxyID, 0);
    EXPECT_EQ(b->m_nCodecMagicNumber, -1);

    // Parking moves a record to the end of the walk and frees its number at once.
    m_sip->RenumberLine(a, CQspSIPProtocol::kFirstParkedLine);
    EXPECT_EQ(m_sip->GetLineInfo(1), nullptr);
    EXPECT_EQ(m_sip->GetLineInfo(CQspSIPProtocol::kFirstParkedLine), a);
    ASSERT_EQ(m_sip->Lines().size(), 2u);
    EXPECT_EQ(m_sip->Lines()[0].get(), b);
    EXPECT_EQ(m_sip->Lines()[1].get(), a);
    EXPECT_EQ(m_sip->FindLineByCallID("Call-A@host"), a) << "late retransmissions still find it";

    m_sip->RemoveLineRecord(a);
    EXPECT_EQ(m_sip->FindLineByCallID("Call-A@host"), nullptr);
    EXPECT_EQ(m_sip->LineCount(), 1u);
}

TEST_F(ModuleStorage, CallsByCaseSensitiveCallID) {
    StartModule();
    CQspSIPCall* call = m_sip->AddCall(0, "Dialog-1");
    EXPECT_EQ(m_sip->FindCallByCallID("Dialog-1"), call);
    EXPECT_EQ(m_sip->FindCallByCallID("DIALOG-1"), nullptr);
    m_sip->RemoveCall("Dialog-1");
    EXPECT_EQ(m_sip->FindCallByCallID("Dialog-1"), nullptr);
}

}  // namespace
