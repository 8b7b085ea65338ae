// The module's SDP: offers for a line (address, port, codecs, hold, stable o= version) and the
// answer to a peer's offer, which lists only what the offer holds and we take.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "SIPClient/sip/SIPModuleFixture.h"

namespace {

std::string Line(const std::string& sdp, const std::string& start) {
    const size_t at = sdp.find("\r\n" + start);
    if (at == std::string::npos) return std::string();
    return sdp.substr(at + 2, sdp.find("\r\n", at + 2) - at - 2);
}

// The payload numbers of the m= line.
std::set<std::string> PayloadSet(const std::string& sdp) {
    std::istringstream in(Line(sdp, "m=audio "));
    std::string word;
    std::set<std::string> out;
    for (int i = 0; in >> word; ++i)
        if (i >= 3) out.insert(word);
    return out;
}

class ModuleSDP : public vtest::SIPModuleFixture {
protected:
    std::string ExtraIni() const override { return SIPModuleFixture::ExtraIni() + "SendInternalIP=1\n"; }

    // As the call's dialog asks for it: with its INVITE usage, once the call has a dialog.
    std::string Write(const CLbString& callId, bool hold, TQspSDPVersion* version) {
        CQspSIPCall* call = m_sip->FindCallByCallID(callId);
        return m_sip
            ->WriteSDP(0, callId, hold, 42, version, CLbIpAddress(0x7F000001, 5099),
                       call != nullptr ? &call->Usage() : nullptr)
            .GetUTF8();
    }
};

TEST_F(ModuleSDP, OfferForALineAndItsVersion) {
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    m_sip->NotifyRTPReady(1, 8000, 18000);
    TQspSDPVersion version;
    const std::string offer = Write(line->m_strCallID, false, &version);
    // Enabled codecs by their order (iLBC is off in the built-in settings), then telephone-event.
    EXPECT_EQ(Line(offer, "m="), "m=audio 8000 RTP/AVP 0 8 3 18 97 101");
    EXPECT_EQ(Line(offer, "c="), "c=IN IP4 127.0.0.1");
    EXPECT_EQ(offer.rfind("v=0\r\n", 0), 0u);
    EXPECT_EQ(Line(offer, "o="), "o=alice 42 " + std::to_string(version.version) + " IN IP4 127.0.0.1");
    EXPECT_NE(offer.find("\r\na=sendrecv\r\n"), std::string::npos);

    TQspSDPVersion again = version;
    EXPECT_EQ(Write(line->m_strCallID, false, &again), offer) << "same content, same version";
    m_sip->fakeNow = 1234567;
    const std::string held = Write(line->m_strCallID, true, &again);
    EXPECT_EQ(Line(held, "c="), "c=IN IP4 0.0.0.0");
    EXPECT_NE(held.find("\r\na=sendonly\r\n"), std::string::npos);
    EXPECT_EQ(again.version, version.version + 1) << "new content, the next version";

    EXPECT_TRUE(m_sip->WriteSDP(0, "no-such-call", false, 1, &version, CLbIpAddress()).IsEmpty());
}

// The codecs' SDP facts are the settings' as of the last load: a reload brings changed ones in.
TEST_F(ModuleSDP, ReloadedCodecSettingsReachTheNextOffer) {
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    m_sip->NotifyRTPReady(1, 8000, 18000);
    AddIni("[Speex]\nMagicNumber=96\nRTPMap=speex/16000\n");
    m_sip->NotifyReloadSettings();
    TQspSDPVersion version;
    const std::string offer = Write(line->m_strCallID, false, &version);
    EXPECT_EQ(Line(offer, "m="), "m=audio 8000 RTP/AVP 0 8 3 18 96 101");
    EXPECT_NE(offer.find("\r\na=rtpmap:96 speex/16000\r\n"), std::string::npos);
}

TEST_F(ModuleSDP, LineRestrictionNarrowsTheOffer) {
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    m_sip->NotifyRTPReady(1, 8000, 18000);
    line->m_codecFlags = {0, 1, 0, 0, 1, 0};  // g711a, and iLBC which the user disabled
    TQspSDPVersion version;
    EXPECT_EQ(PayloadSet(Write(line->m_strCallID, false, &version)), (std::set<std::string>{"8", "101"}));
}

// iLBC has no encoder or decoder in this build: whatever switches it on (the settings, as the
// menu's codec item wrote them, or a codec key's request), it is never offered, and a peer's
// offer that puts it first is answered with a codec the build carries.
TEST_F(ModuleSDP, ACodecTheBuildCannotCarryIsNeitherOfferedNorTaken) {
    AddIni("[iLBC]\nEnabled=1\n");
    StartModule();
    TQspLineInfo* line = m_sip->AddLineRecord(1, 0, "");
    m_sip->NotifyRTPReady(1, 8000, 18000);
    TQspSDPVersion version;
    for (const char* how : {"the settings", "a codec key"}) {
        if (std::string(how) == "a codec key") m_sip->RequestAllowCodec(98, true);
        const std::string offer = Write(line->m_strCallID, false, &version);
        EXPECT_EQ(Line(offer, "m="), "m=audio 8000 RTP/AVP 0 8 3 18 97 101") << how;
        EXPECT_EQ(offer.find("ilbc"), std::string::npos) << how << "\n" << offer;
    }

    const std::string offer =
        "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 98 0\r\na=rtpmap:98 iLBC/8000\r\n";
    Feed(vtest::IncomingInvite("ilbc-1", "alice", "", offer));
    TQspLineInfo* called = m_sip->FindLineByCallID("ilbc-1");
    ASSERT_NE(called, nullptr);
    EXPECT_EQ(called->m_nCodecMagicNumber, 0);
    m_sip->NotifyRTPReady(static_cast<uint32_t>(called->m_nLine), 8002, 18002);
    const std::string answer = Write("ilbc-1", false, &version);
    EXPECT_EQ(PayloadSet(answer), (std::set<std::string>{"0"})) << answer;
}

TEST_F(ModuleSDP, AnswerListsOnlyOfferedCodecsWeTake) {
    StartModule();
    const std::string offer =
        "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 9 8 96\r\na=rtpmap:9 G722/8000\r\na=rtpmap:96 telephone-event/8000\r\n";
    Feed(vtest::IncomingInvite("answer-1", "alice", "", offer));
    TQspLineInfo* line = m_sip->FindLineByCallID("answer-1");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->m_nCodecMagicNumber, 8);
    m_sip->NotifyRTPReady(static_cast<uint32_t>(line->m_nLine), 8000, 18000);
    TQspSDPVersion version;
    const std::string answer = Write("answer-1", false, &version);
    EXPECT_EQ(PayloadSet(answer), (std::set<std::string>{"8", "96"})) << answer;
    EXPECT_NE(answer.find("a=rtpmap:96 telephone-event/8000"), std::string::npos);
    // The offer is answered once; the next body is our offer again, narrowed to the codecs the
    // peer named, with telephone-event at the number the peer bound it to for the session.
    EXPECT_EQ(PayloadSet(Write("answer-1", false, &version)), (std::set<std::string>{"8", "96"}));
}

}  // namespace
