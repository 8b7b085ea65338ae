// The relay and audio-message catalogues: every message's wire body against the golden
// vectors, its round trip, refusal of every cut-short body, and what the catalogues say
// about ids, directions and the values the clients send.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <typeinfo>

#include "SIPClient/services/messages/QspBurrowsMessages.h"
#include "SIPClient/services/messages/QspHolloMessages.h"
#include "ServiceMessageTestSupport.h"

namespace {

// Each vector holds one message: its catalogue, id, field values as name and text, and expected
// body. line is the header's line in the file and is quoted in failure messages.
struct Vector {
    std::string catalogue;  // "relay" or "audio"
    uint32_t id = 0;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<uint8_t> body;
    int line = 0;
};

// Each message has a header line (catalogue, id, then name=value tokens), followed by a '  = '
// line with the body in hex, or '-' for an empty body. Blank lines and lines starting with # are
// skipped.
std::vector<Vector> LoadVectors() {
    std::ifstream in(std::string(SERVICE_MESSAGES_TEST_DATA) + "/golden-bodies.txt");
    std::vector<Vector> vectors;
    std::string text;
    int line = 0;
    // A value is either a double-quoted text, kept with its quotes, or the run of characters up to
    // the next whitespace.
    const std::regex token(R"re((\w+)=("[^"]*"|\S+))re");
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#') continue;
        if (text.rfind("  = ", 0) == 0) {
            // A body line before any header is dropped, and '-' leaves the body empty.
            if (!vectors.empty() && text.substr(4) != "-") vectors.back().body = FromHex(text.substr(4));
            continue;
        }
        Vector v;
        v.line = line;
        std::istringstream head(text);
        // The catalogue and id contain no '=', so the token scan below adds only the name=value
        // pairs.
        head >> v.catalogue >> v.id;
        for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it)
            v.values.emplace_back((*it)[1], (*it)[2]);
        vectors.push_back(std::move(v));
    }
    return vectors;
}

// A message of the vector's catalogue and id, released at the end of the scope.
struct MessagePtr {
    CQspMarshalMessage* p = nullptr;
    // The message is released once, by this scope; copying is deleted so there is no second
    // Release.
    explicit MessagePtr(CQspMarshalMessage* m) : p(m) {}
    MessagePtr(const MessagePtr&) = delete;
    ~MessagePtr() {
        if (p) p->Release();
    }
    CQspMarshalMessage* operator->() const { return p; }
};

CQspMarshalMessage* Create(const std::string& catalogue, uint32_t id) {
    // Any catalogue name other than relay goes to the audio catalogue. An unknown id gives null.
    return catalogue == "relay" ? QspCreateBurrowsMessage(id) : QspCreateHolloMessage(id);
}

class CatalogueVectors : public ::testing::Test {
protected:
    // The vectors are loaded once for the whole suite and shared by every test through the static
    // pointer.
    static void SetUpTestSuite() { s_vectors = new std::vector<Vector>(LoadVectors()); }
    static void TearDownTestSuite() {
        delete s_vectors;
        s_vectors = nullptr;
    }
    // A message filled from the vector's values, every field given.
    static CQspMarshalMessage* Filled(const Vector& v) {
        CQspMarshalMessage* m = Create(v.catalogue, v.id);
        if (m == nullptr) return nullptr;
        // Clear runs first, so every field starts from its cleared state before the vector's
        // values are set.
        m->Clear();
        for (const auto& [name, value] : v.values)
            EXPECT_TRUE(SetFieldFromText(m, name, value)) << "line " << v.line << ": " << name << "=" << value;
        std::vector<std::string> given;
        for (const auto& nv : v.values) given.push_back(nv.first);
        // The check passes only when the vector lists every field of the message, in the message's
        // own order.
        EXPECT_EQ(FieldNames(m), given) << "line " << v.line << ": fields or their order differ";
        return m;
    }
    static std::vector<Vector>* s_vectors;
};
std::vector<Vector>* CatalogueVectors::s_vectors = nullptr;

TEST_F(CatalogueVectors, EveryMessageOfBothCataloguesHasAVector) {
    std::set<std::pair<std::string, uint32_t>> have;
    for (const Vector& v : *s_vectors) have.insert({v.catalogue, v.id});
    for (const TQspServiceMessageInfo& info : QspGetBurrowsCatalogue())
        EXPECT_TRUE(have.count({"relay", info.dwMessageID})) << info.pszClassName;
    for (const TQspServiceMessageInfo& info : QspGetHolloCatalogue())
        EXPECT_TRUE(have.count({"audio", info.dwMessageID})) << info.pszClassName;
    // Every catalogue pair is already required above, so equal sizes rule out any vector whose
    // catalogue and id match no entry. With the tables below, that is 23 + 13 = 36 pairs, and
    // repeated pairs count once.
    EXPECT_EQ(have.size(), QspGetBurrowsCatalogue().size() + QspGetHolloCatalogue().size());
}

TEST_F(CatalogueVectors, MarshalGivesTheGoldenBody) {
    for (const Vector& v : *s_vectors) {
        MessagePtr m(Filled(v));
        ASSERT_NE(m.p, nullptr) << "line " << v.line;
        EXPECT_EQ(m->GetMessageId(), v.id);
        // GetSize must report the body length alone, without any framing.
        EXPECT_EQ(m->GetSize(), v.body.size()) << "line " << v.line;
        EXPECT_EQ(ToHex(MarshalBody(m.p)), ToHex(v.body)) << "line " << v.line;
    }
}

TEST_F(CatalogueVectors, GoldenBodyReadsBackToTheSameValues) {
    for (const Vector& v : *s_vectors) {
        MessagePtr sent(Filled(v));
        MessagePtr got(Create(v.catalogue, v.id));
        got->Clear();
        // One byte more in the buffer, so an empty body has an address too.
        std::vector<uint8_t> buffer = v.body;
        // 0xEE lies beyond remaining and must not be read: remaining reaches 0 and the cursor
        // stops just before it.
        buffer.push_back(0xEE);
        const uint8_t* cursor = buffer.data();
        uint32_t remaining = uint32_t(v.body.size());
        ASSERT_TRUE(LbMarshalUnmarshal(got.p, &cursor, &remaining)) << "line " << v.line;
        EXPECT_EQ(remaining, 0u);
        EXPECT_EQ(cursor, buffer.data() + v.body.size());
        // A block sent without bytes arrives as an empty zero-filled block.
        std::string expected = std::regex_replace(DescribeFields(sent.p), std::regex("null/0"), "hex:");
        EXPECT_EQ(DescribeFields(got.p), expected) << "line " << v.line;
        // Marshalling the read-back message again must give the same bytes.
        EXPECT_EQ(ToHex(MarshalBody(got.p)), ToHex(v.body)) << "line " << v.line;
    }
}

TEST_F(CatalogueVectors, EveryCutShortBodyIsRefusedAndLeavesTheMessageCleared) {
    for (const Vector& v : *s_vectors) {
        MessagePtr cleared(Create(v.catalogue, v.id));
        cleared->Clear();
        const std::string clearedText = DescribeFields(cleared.p);
        // Every strict prefix is tried, from 0 bytes to one short of the body. An empty body gives
        // no cuts.
        for (size_t n = 0; n < v.body.size(); ++n) {
            MessagePtr m(Create(v.catalogue, v.id));
            m->Clear();
            std::vector<uint8_t> cut(v.body.begin(), v.body.begin() + n);
            cut.push_back(0xEE);  // outside the count: an address for the empty cut
            const uint8_t* cursor = cut.data();
            uint32_t remaining = uint32_t(n);
            EXPECT_FALSE(LbMarshalUnmarshal(m.p, &cursor, &remaining)) << "line " << v.line << " cut to " << n;
            // A refused read leaves the cursor where it was, and the fields as a freshly cleared
            // message has them.
            EXPECT_EQ(cursor, cut.data());
            EXPECT_EQ(DescribeFields(m.p), clearedText) << "line " << v.line << " cut to " << n;
        }
    }
}

TEST_F(CatalogueVectors, EveryMessageGoesThroughAFrame) {
    for (const Vector& v : *s_vectors) {
        MessagePtr m(Filled(v));
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        // The sequence number 7 reappears as the last word of the expected header.
        ASSERT_TRUE(LbMarshalEncode(m.p, &frame, &length, 7, LB_MARSHAL_METHOD_PLAIN, nullptr));
        std::vector<uint8_t> bytes(frame, frame + length);
        delete[] frame;
        // id, L, magic, sequence, then the golden body.
        std::vector<uint8_t> expected = FromHex("00000000 00000000 DA1F7AD1 00000007");
        // The id fills bytes 0-3 and L fills 4-7, most significant byte first. L is the body size
        // plus 8 for the magic and sequence words, so a 16-byte body gives L = 24.
        for (int i = 0; i < 4; ++i) {
            expected[3 - i] = uint8_t(v.id >> (8 * i));
            expected[7 - i] = uint8_t((v.body.size() + 8) >> (8 * i));
        }
        expected.insert(expected.end(), v.body.begin(), v.body.end());
        EXPECT_EQ(ToHex(bytes), ToHex(expected)) << "line " << v.line;
    }
}

// ---- the catalogues themselves ----

struct CatalogueEntry {
    // use holds the direction flags ORed together.
    uint32_t id;
    const char* className;
    uint32_t use;
};

// S is sent and A accepted; T is over TCP and U over UDP.
constexpr uint32_t kST = eQspServiceSentOverTCP, kSU = eQspServiceSentOverUDP, kAT = eQspServiceAcceptedOverTCP,
                   kAU = eQspServiceAcceptedOverUDP;

// The entries are in the catalogue's own order, because ExpectCatalogue compares them index by
// index.
const CatalogueEntry kRelay[] = {
    {1, "CQspMarshal_Burrows_Ping", kST | kSU | kAT | kAU},
    {2, "CQspMarshal_Burrows_Version", kST | kAT},
    {100, "CQspMarshal_Burrows_ChallengeReply", kST | kAT},
    {101, "CQspMarshal_Burrows_Disconnect", kST | kAT},
    {200, "CQspMarshal_Burrows_ClientToServer_Hello", kST},
    {201, "CQspMarshal_Burrows_ClientToServer_Ready", kST},
    {202, "CQspMarshal_Burrows_ClientToServer_RequestSinglePort", kST},
    {203, "CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair", kST},
    {204, "CQspMarshal_Burrows_ClientToServer_RequestClosePort", kST},
    {205, "CQspMarshal_Burrows_ClientToServer_RequestSendPacket", kST | kSU},
    {206, "CQspMarshal_Burrows_ClientToServer_RequestTestUDPRedirectPortCheck", kSU},
    {207, "CQspMarshal_Burrows_ClientToServer_RequestBindRedirectPortUDPToIP", kST},
    {208, "CQspMarshal_Burrows_ClientToServer_RequestBindTestUDPRedirectPortReply", kST},
    {209, "CQspMarshal_Burrows_ClientToServer_RequestBindUDPRedirectPortPacketForward", kST},
    {210, "CQspMarshal_Burrows_ClientToServer_RequestVeilcodeSecureConversationKey", kST},
    {300, "CQspMarshal_Burrows_ServerToClient_Challenge", kAT},
    {301, "CQspMarshal_Burrows_ServerToClient_Ready", kAT},
    {302, "CQspMarshal_Burrows_ServerToClient_ReplyPortRequest", kAT},
    {303, "CQspMarshal_Burrows_ServerToClient_NotifyPacketArrived", kAT | kAU},
    {304, "CQspMarshal_Burrows_ServerToClient_ReplyTestUDPRedirectPortCheck", kAT},
    {305, "CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply", kAU},
    {306, "CQspMarshal_Burrows_ServerToClient_NotifyServerSupport", kAT},
    {307, "CQspMarshal_Burrows_ServerToClient_ReplyVeilcodeSecureConversationKey", kAT},
};

const CatalogueEntry kAudio[] = {
    {1, "CQspMarshal_Hollo_Ping", kST | kAT},
    {2, "CQspMarshal_Hollo_Version", kST | kAT},
    {101, "CQspMarshal_Hollo_Disconnect", kST | kAT},
    {200, "CQspMarshal_Hollo_ClientToServer_Hello", kST},
    {201, "CQspMarshal_Hollo_ClientToServer_Ready", kST},
    {301, "CQspMarshal_Hollo_ServerToClient_Ready", kAT},
    {400, "CQspMarshal_Hollo_ClientToServer_RequestPlayList", kST},
    {401, "CQspMarshal_Hollo_ClientToServer_RequestVOXFileData", kST},
    {402, "CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile", kST},
    {500, "CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin", kAT},
    {501, "CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry", kAT},
    {502, "CQspMarshal_Hollo_ServerToClient_NotifyPlayListEnd", kAT},
    {503, "CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData", kAT},
};

template <size_t N>
void ExpectCatalogue(std::span<const TQspServiceMessageInfo> catalogue, const CatalogueEntry (&expected)[N],
                     CQspMarshalMessage* (*create)(uint32_t)) {
    // The size is ASSERTed first so the loop indexes only within the catalogue.
    ASSERT_EQ(catalogue.size(), N);
    for (size_t i = 0; i < N; ++i) {
        EXPECT_EQ(catalogue[i].dwMessageID, expected[i].id);
        EXPECT_STREQ(catalogue[i].pszClassName, expected[i].className);
        EXPECT_EQ(catalogue[i].dwUse, expected[i].use) << expected[i].className;
        MessagePtr m(create(expected[i].id));
        ASSERT_NE(m.p, nullptr);
        EXPECT_EQ(m->GetMessageId(), expected[i].id);
        // The class of the id, by its own name.
        EXPECT_NE(std::string(typeid(*m.p).name()).find(expected[i].className), std::string::npos);
    }
}

TEST(ServiceCatalogues, IdsClassesAndDirections) {
    ExpectCatalogue(QspGetBurrowsCatalogue(), kRelay, &QspCreateBurrowsMessage);
    ExpectCatalogue(QspGetHolloCatalogue(), kAudio, &QspCreateHolloMessage);
}

TEST(ServiceCatalogues, UnknownIdsMakeNoMessage) {
    // The ids are gaps between and around the relay ids, 400 (an audio-only id), and 0x80000001,
    // which is id 1 with the top bit set.
    for (uint32_t id : {0u, 3u, 99u, 102u, 199u, 211u, 299u, 308u, 400u, 0x80000001u})
        EXPECT_EQ(QspCreateBurrowsMessage(id), nullptr) << id;
    // 100 and 300 are relay-only ids. 0x800001F7 is 503, an audio id, with the top bit set.
    for (uint32_t id : {0u, 3u, 100u, 202u, 300u, 305u, 403u, 504u, 0x800001F7u})
        EXPECT_EQ(QspCreateHolloMessage(id), nullptr) << id;
}

TEST(ServiceCatalogues, WhatTheClientsAccept) {
    std::set<uint32_t> relayTCP, relayUDP, audio;
    // The range 0 to 999 covers every catalogue id; the largest is 503.
    for (uint32_t id = 0; id < 1000; ++id) {
        if (QspIsBurrowsAcceptedOverTCP(id)) relayTCP.insert(id);
        if (QspIsBurrowsHandledOverUDP(id)) relayUDP.insert(id);
        if (QspIsHolloAccepted(id)) audio.insert(id);
    }
    // 305 comes only as a datagram: over TCP it drops the connection.
    EXPECT_EQ(relayTCP, (std::set<uint32_t>{1, 2, 100, 101, 300, 301, 302, 303, 304, 306, 307}));
    EXPECT_EQ(relayUDP, (std::set<uint32_t>{1, 303, 305}));
    // No challenge step: 100 and 300 are not the audio service's.
    EXPECT_EQ(audio, (std::set<uint32_t>{1, 2, 101, 301, 500, 501, 502, 503}));
}

TEST(ServiceCatalogues, SharedIdsAreDistinctClasses) {
    // These are the ids present in both catalogues.
    for (uint32_t id : {1u, 2u, 101u, 200u, 201u, 301u}) {
        MessagePtr relay(QspCreateBurrowsMessage(id));
        MessagePtr audio(QspCreateHolloMessage(id));
        EXPECT_NE(typeid(*relay.p), typeid(*audio.p)) << id;
        EXPECT_EQ(FieldNames(relay.p), FieldNames(audio.p)) << id;
    }
}

// ---- values the clients send ----

TEST(ServiceCatalogues, PortRequestIds) {
    CQspMarshal_Burrows_ClientToServer_RequestSinglePort single;
    single.Clear();
    single.m_tRequestID = QspGetBurrowsSinglePortRequestID();
    EXPECT_EQ(ToHex(MarshalBody(&single)), "3F5DF58DA10B738E44434D001AF061BE");
    // The single-port ID is the same on every call.
    EXPECT_EQ(QspGetBurrowsSinglePortRequestID(), QspGetBurrowsSinglePortRequestID());

    // Two lines' pair requests differ only in Data1, the last four bytes on the wire.
    CQspMarshal_Burrows_ClientToServer_RequestEvenBasedPortPair line1, line2;
    line1.Clear();
    line2.Clear();
    line1.m_tRequestID = QspGetBurrowsPortPairRequestID(1);
    line2.m_tRequestID = QspGetBurrowsPortPairRequestID(2);
    EXPECT_EQ(ToHex(MarshalBody(&line1)), "0AB513D1679043AC4FDDC5AE00000001");
    EXPECT_EQ(ToHex(MarshalBody(&line2)), "0AB513D1679043AC4FDDC5AE00000002");
    // The pair ID for a line must not coincide with the single-port ID.
    EXPECT_NE(QspGetBurrowsPortPairRequestID(1), QspGetBurrowsSinglePortRequestID());
}

TEST(ServiceCatalogues, VersionDisconnectAndHelloValues) {
    CQspMarshal_Burrows_Version relayVersion;
    relayVersion.Clear();
    // 101105 is 0x18AF1. Keeping only the low 16 bits leaves 0x8AF1, the last two bytes below.
    QspSetClientVersion(&relayVersion, 101105);  // only the low 16 bits travel
    EXPECT_EQ(ToHex(MarshalBody(&relayVersion)),
              "0100"
              "8AF1");
    CQspMarshal_Hollo_Version audioVersion;
    audioVersion.Clear();
    // 1105 is 0x0451, which fits in 16 bits and travels whole.
    QspSetClientVersion(&audioVersion, 1105);
    EXPECT_EQ(ToHex(MarshalBody(&audioVersion)),
              "0100"
              "0451");

    CQspMarshal_Burrows_Disconnect relayBye;
    relayBye.Clear();
    QspSetClientDisconnect(&relayBye);
    CQspMarshal_Hollo_Disconnect audioBye;
    audioBye.Clear();
    QspSetClientDisconnect(&audioBye);
    // The disconnect bodies of both catalogues are the same bytes.
    EXPECT_EQ(ToHex(MarshalBody(&relayBye)),
              "000000C8"
              "0003425945");
    EXPECT_EQ(ToHex(MarshalBody(&audioBye)),
              "000000C8"
              "0003425945");

    CQspMarshal_Hollo_ClientToServer_Hello hello;
    hello.Clear();
    hello.m_dwAlgorithm = 9;
    hello.m_pChallengeBlob.Assign("xy", 2);
    QspSetClientHello(&hello, "hollo.example.net");
    EXPECT_EQ(ToHex(MarshalBody(&hello)),
              "00000000"
              "0000"
              "001168"
              "6F6C6C6F2E6578616D706C652E6E6574"
              "00000000000000000000000000000000"
              "00000000"
              "00000000"
              "00000000");
}

// ---- the answer to a bind-test reply ----

TEST(BurrowsBindTestReply, AnswersOnlyTheLastTestOnceLoggedIn) {
    const GUID sent = {0x89ABCDEF, 0x0123, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}};
    GUID other = sent;
    // other differs from sent in one bit of its last byte.
    other.Data4[7] ^= 1;
    struct Case {
        const char* name;
        bool loggedIn;
        GUID last;
        GUID replied;
        bool answered;
    } cases[] = {
        {"matching reply after login", true, sent, sent, true},
        {"before login", false, sent, sent, false},
        {"another test's GUID", true, sent, other, false},
        {"no test sent yet", true, GUID{}, GUID{}, false},
    };
    for (const Case& c : cases) {
        CQspMarshal_Burrows_ServerToClient_ReplyBindTestUDPRedirectPortReply reply;
        reply.Clear();
        reply.m_tTestGUID = c.replied;
        bool marked = false;
        std::vector<std::string> frames;
        // The callback frames each message it is given with sequence 1 and keeps the hex, so
        // frames shows how many answers were sent.
        bool result = QspAnswerBurrowsBindTestReply(c.loggedIn, c.last, reply, &marked, [&](ILbMarshal* m) {
            uint8_t* frame = nullptr;
            uint32_t length = 0;
            ASSERT_TRUE(LbMarshalEncode(m, &frame, &length, 1, LB_MARSHAL_METHOD_PLAIN, nullptr));
            frames.push_back(ToHex(std::vector<uint8_t>(frame, frame + length)));
            delete[] frame;
        });
        EXPECT_EQ(result, c.answered) << c.name;
        // marked must be set exactly when an answer is sent.
        EXPECT_EQ(marked, c.answered) << c.name;
        if (c.answered) {
            // 209 without fields: the body is the magic and sequence numbers alone.
            EXPECT_EQ(frames, std::vector<std::string>{"000000D1"
                                                       "00000008"
                                                       "DA1F7AD1"
                                                       "00000001"})
                << c.name;
        } else {
            // A refused reply must send nothing at all.
            EXPECT_TRUE(frames.empty()) << c.name;
        }
    }
}

}  // namespace
