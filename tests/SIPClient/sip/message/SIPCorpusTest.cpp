// Hand-written hostile and odd messages (folding, escapes, odd schemes, broken lengths, NUL
// and non-UTF-8 bytes...) with the outcome each must have: read with the listed fields, or
// refused with a reason. Every readable one must also survive a write and a second read.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SIPClient/sip/message/CQspSIPMessage.h"

namespace {

// One index line: the message file, whether it must parse, and key=value checks on its fields.
struct CorpusEntry {
    std::string file;
    bool valid = false;
    std::map<std::string, std::string> checks;
};

// Strips spaces only, not tabs, from both ends. Empty or all-space text gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Reads expected.txt from the data directory. Blank lines and lines starting with '#' are skipped,
// and the rest are split on '|' and trimmed. Lines with fewer than two fields are dropped. Only
// the exact word valid marks an entry as one that must parse, and the third field holds checks
// separated by "; ".
std::vector<CorpusEntry> ReadIndex() {
    std::vector<CorpusEntry> entries;
    std::ifstream in(std::string(VANTRO_SIP_DATA_DIR) + "/expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '|')) fields.push_back(Trim(field));
        if (fields.size() < 2) continue;
        CorpusEntry e;
        e.file = fields[0];
        e.valid = fields[1] == "valid";
        if (fields.size() > 2) {
            std::string checks = fields[2];
            size_t pos = 0;
            while (pos < checks.size()) {
                size_t next = checks.find("; ", pos);
                std::string pair = checks.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
                size_t eq = pair.find('=');
                // Each pair splits at its first '=', so a value may itself hold '='. The key is
                // trimmed but the value is kept as written, a pair without '=' is ignored, and a
                // repeated key keeps its last value.
                if (eq != std::string::npos) e.checks[Trim(pair.substr(0, eq))] = pair.substr(eq + 1);
                if (next == std::string::npos) break;
                // Skips the two-byte "; " separator.
                pos = next + 2;
            }
        }
        entries.push_back(e);
    }
    return entries;
}

std::string ReadFile(const std::string& name) {
    // Binary mode keeps CR and NUL bytes exactly as stored in the file.
    std::ifstream in(std::string(VANTRO_SIP_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string S(const CLbString& s) { return s.GetUTF8(); }
std::string YesNo(bool b) { return b ? "yes" : "no"; }

// The value a check key names, read from the message.
std::string Field(const CQspSIPMessage& m, const std::string& key) {
    // An unknown method reads as empty text rather than as a word.
    if (key == "method")
        return m.m_eMethod == CQspSIPMessage::eUnknown ? "" : CQspSIPMessage::GetMethodWord(m.m_eMethod);
    if (key == "method-text") return S(m.m_strMethodText);
    if (key == "cseq-method-text") return S(m.m_strCSeqMethodText);
    if (key == "status") return std::to_string(m.m_nStatusCode);
    if (key == "reason-phrase") return S(m.m_strReasonPhrase);
    if (key == "ruri") return S(m.m_requestURI.GetURL());
    if (key == "ruri-user") return S(m.m_requestURI.GetPart(eQspURLUser));
    if (key == "ruri-host") return S(m.m_requestURI.GetPart(eQspURLHost));
    if (key == "callid") return S(m.m_strCallID);
    // A missing CSeq reads as "none", keeping it apart from any number.
    if (key == "cseq") return m.m_nCSeq == CQspSIPMessage::kNoCSeq ? "none" : std::to_string(m.m_nCSeq);
    if (key == "to-name") return S(m.To().GetDisplayName());
    if (key == "to-user") return S(m.To().URL().GetPart(eQspURLUser));
    if (key == "from") return YesNo(m.HasFrom());
    if (key == "from-name") return S(m.From().GetDisplayName());
    // Reports the byte count of the display name view rather than its text.
    if (key == "from-name-bytes") return std::to_string(m.From().DisplayNameView().size());
    if (key == "from-tag") return S(m.From().GetTag());
    if (key == "subject") return S(m.m_strSubject);
    if (key == "event") return S(m.m_strEvent);
    if (key == "mandatory") return YesNo(m.HasMandatoryHeaders());
    if (key == "vias") return std::to_string(m.Vias().GetCount());
    if (key == "top-via-host") {
        CQspSIPURL via;
        m.GetTopVia(&via);
        return S(via.GetPart(eQspURLHost));
    }
    if (key == "contacts") return std::to_string(m.Contacts().GetCount());
    if (key == "first-contact-user") {
        CQspSIPURL url;
        m.GetFirstContactURL(&url);
        return S(url.GetPart(eQspURLUser));
    }
    if (key == "body-length") return std::to_string(m.m_nBodyLength);
    if (key == "body") return S(m.m_strTextBody);
    if (key == "sdp") return YesNo(m.m_bBodyIsSDP);
    if (key == "sipfrag") return YesNo(m.m_bBodyIsSipfrag);
    if (key == "refer-to") return YesNo(m.HasReferTo());
    if (key == "referred-by") return YesNo(m.HasReferredBy());
    // "none" tells an absent Expires header apart from a value of zero.
    if (key == "expires") return m.m_bExpiresPresent ? std::to_string(m.m_nExpires) : "none";
    if (key == "max-forwards") return std::to_string(m.m_nMaxForwards);
    if (key == "challenge") return YesNo(m.GetChallenge(false) != nullptr);
    if (key == "proxy-realm") return m.GetChallenge(true) ? S(m.GetChallenge(true)->realm) : "";
    if (key == "proxy-nonce") return m.GetChallenge(true) ? S(m.GetChallenge(true)->nonce) : "";
    // An unknown key fails the test, so a mistyped key in the index cannot pass unnoticed.
    ADD_FAILURE() << "unknown check key " << key;
    return "";
}

// Validity must match each entry. Every check then compares the named field, except reason, which
// must occur within a nonempty invalid reason. Each valid message is written and parsed again, and
// the second read must succeed.
TEST(SIPCorpus, EveryMessageHasItsExpectedOutcome) {
    std::vector<CorpusEntry> entries = ReadIndex();
    ASSERT_FALSE(entries.empty()) << "no corpus index in " << VANTRO_SIP_DATA_DIR;
    for (const CorpusEntry& e : entries) {
        SCOPED_TRACE(e.file);
        std::string text = ReadFile(e.file);
        CQspSIPMessage m(text.data(), static_cast<uint32_t>(text.size()));
        // Being an ASSERT, a wrong validity ends the whole test at that entry.
        ASSERT_EQ(!m.IsInvalid(), e.valid) << m.GetInvalidReason();
        for (const auto& [key, value] : e.checks) {
            if (key == "reason") {
                EXPECT_NE(std::string(m.GetInvalidReason()).find(value), std::string::npos) << m.GetInvalidReason();
                EXPECT_STRNE(m.GetInvalidReason(), "");
                continue;
            }
            EXPECT_EQ(Field(m, key), value) << key;
        }
        if (!e.valid) continue;
        char* buffer = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(m.Write(&buffer, &length));
        CQspSIPMessage again(buffer, length);
        EXPECT_FALSE(again.IsInvalid()) << again.GetInvalidReason() << "\n" << std::string(buffer, length);
        // Released only after the second read and its failure output have used the buffer.
        QspFreeSIPMessageText(buffer);
    }
}

}  // namespace
