// SDP offers and answers: golden offers for a table of settings, the o= version, and the reader
// over bodies captured from real peers, the examples of RFC 4317 and hostile ones.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "SIPClient/sip/sdp/QspSDP.h"

namespace {

// The built-in codec list: g711u, g711a, gsm, g729, iLBC, Speex.
std::vector<TQspSDPCodec> BuiltInCodecs() {
    // Each row is a payload type, its rtpmap text and an order rank. The payload also serves as
    // the internal number, so a test can pick a codec by either one.
    struct {
        int32_t payload;
        const char* map;
        int32_t order;
    } rows[] = {{0, "pcmu/8000", 1},  {8, "pcma/8000", 2},  {3, "gsm/8000", 3},
                {18, "g729/8000", 4}, {98, "ilbc/8000", 5}, {97, "speex/8000", 6}};
    std::vector<TQspSDPCodec> codecs;
    for (const auto& r : rows) {
        TQspSDPCodec c;
        c.payload = r.payload;
        c.internalNumber = r.payload;
        c.rtpMap = r.map;
        c.order = r.order;
        c.enabled = true;
        codecs.push_back(c);
    }
    return codecs;
}

// Reads a captured body from the SDP_TEST_DATA directory in binary mode, so its line endings reach
// the parser unchanged. A file that cannot be opened gives an empty string instead of an error.
std::string ReadData(const char* name) {
    std::ifstream in(std::string(SDP_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shared starting input: user alice and originId 1234 make up the o= line in kHead, port 8000
// goes into m=, and every built-in codec is enabled in rank order.
TQspSDPWriteInput BasicInput() {
    TQspSDPWriteInput in;
    in.user = "alice";
    in.address = CLbIpAddress(0xC0000205, 0);  // 192.0.2.5
    in.port = 8000;
    in.originId = 1234;
    in.codecs = BuiltInCodecs();
    return in;
}

// Every written body starts with these three lines. The o= version 1000 is the value the golden
// test passes as the third argument of QspWriteSDP.
const char kHead[] = "v=0\r\no=alice 1234 1000 IN IP4 192.0.2.5\r\ns=Dialbeck\r\n";

// Each case changes BasicInput and compares the whole body. The unchanged input lists every
// enabled codec by rank, then telephone-event on 101 with fmtp 0-15, and sendrecv.
TEST(SdpWrite, GoldenOffers) {
    struct TCase {
        const char* name;
        void (*adjust)(TQspSDPWriteInput*);
        std::string expected;
    } cases[] = {
        {"all codecs by order", [](TQspSDPWriteInput*) {},
         std::string(kHead) +
             "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 8000 RTP/AVP 0 8 3 18 98 97 101\r\n"
             "a=rtpmap:0 pcmu/8000\r\na=rtpmap:8 pcma/8000\r\na=rtpmap:3 gsm/8000\r\na=rtpmap:18 g729/8000\r\n"
             "a=rtpmap:98 ilbc/8000\r\na=rtpmap:97 speex/8000\r\n"
             "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n"},
        {"hold",
         [](TQspSDPWriteInput* in) {
             for (size_t i = 2; i < in->codecs.size(); ++i) in->codecs[i].enabled = false;
             in->hold = true;
         },
         std::string(kHead) + "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 8000 RTP/AVP 0 8 101\r\n"
                              "a=rtpmap:0 pcmu/8000\r\na=rtpmap:8 pcma/8000\r\n"
                              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendonly\r\n"},
        // Holding a stream the far end holds already leaves neither side sending (RFC 3264 8.4).
        {"hold while the far end holds",
         [](TQspSDPWriteInput* in) {
             // With the far end already holding, our own hold gives inactive instead of sendonly.
             for (size_t i = 1; i < in->codecs.size(); ++i) in->codecs[i].enabled = false;
             in->hold = true;
             in->peerHolds = true;
         },
         std::string(kHead) + "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 8000 RTP/AVP 0 101\r\n"
                              "a=rtpmap:0 pcmu/8000\r\n"
                              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=inactive\r\n"},
        {"basic: one codec, no telephone-event",
         [](TQspSDPWriteInput* in) {
             // Basic mode lists only the enabled codec with the lowest order, which is gsm after
             // this swap of ranks, and leaves telephone-event out.
             in->basic = true;
             in->codecs[0].order = 3;
             in->codecs[2].order = 1;
         },
         std::string(kHead) +
             "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 8000 RTP/AVP 3\r\na=rtpmap:3 gsm/8000\r\na=sendrecv\r\n"},
        {"per-line choice: g729 and gsm, the chosen one first",
         [](TQspSDPWriteInput* in) {
             // With chosenCodec 18 and remotePreferredFirst left at its default, g729 leads the m=
             // list, while the rtpmap lines keep rank order (gsm before g729). dtmfPayload moves
             // telephone-event to 100.
             for (auto& c : in->codecs) c.enabled = c.internalNumber == 18 || c.internalNumber == 3;
             in->chosenCodec = 18;
             in->dtmfPayload = 100;
         },
         std::string(kHead) + "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 8000 RTP/AVP 18 3 100\r\n"
                              "a=rtpmap:3 gsm/8000\r\na=rtpmap:18 g729/8000\r\n"
                              "a=rtpmap:100 telephone-event/8000\r\na=fmtp:100 0-15\r\na=sendrecv\r\n"},
        {"chosen codec not first when the switch is off",
         [](TQspSDPWriteInput* in) {
             // With remotePreferredFirst off and basic on, the ranks decide, so gsm (rank 3) wins
             // over the chosen g729 (rank 4).
             for (auto& c : in->codecs) c.enabled = c.internalNumber == 18 || c.internalNumber == 3;
             in->chosenCodec = 18;
             in->remotePreferredFirst = false;
             in->basic = true;
         },
         std::string(kHead) +
             "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 8000 RTP/AVP 3\r\na=rtpmap:3 gsm/8000\r\na=sendrecv\r\n"},
        {"nothing enabled: g711u",
         [](TQspSDPWriteInput* in) {
             // When no codec is enabled, the writer still offers g711u rather than an empty m=
             // line.
             for (auto& c : in->codecs) c.enabled = false;
             in->basic = true;
         },
         std::string(kHead) +
             "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 8000 RTP/AVP 0\r\na=rtpmap:0 pcmu/8000\r\na=sendrecv\r\n"},
    };
    for (const TCase& c : cases) {
        TQspSDPWriteInput in = BasicInput();
        c.adjust(&in);
        // version receives the o= version and a digest of the body. The digest is what lets a
        // later write tell whether the content changed, and its length is expected to be 40.
        TQspSDPVersion version;
        CLbString text = QspWriteSDP(in, &version, 1000);
        EXPECT_EQ(c.expected, std::string(text.GetUTF8())) << c.name;
        EXPECT_EQ(1000u, version.version) << c.name;
        EXPECT_EQ(40, version.digest.GetLength()) << c.name;
    }
}

// The o= version changes only with the content, and then by one (RFC 3264 8), whatever the time.
TEST(SdpWrite, VersionChangesOnlyWithTheContent) {
    // The same input written again at a later time keeps version 5000, because the stored digest
    // still matches.
    TQspSDPWriteInput in = BasicInput();
    TQspSDPVersion version;
    CLbString first = QspWriteSDP(in, &version, 5000);
    CLbString again = QspWriteSDP(in, &version, 9000);
    EXPECT_EQ(std::string(first.GetUTF8()), std::string(again.GetUTF8()));
    EXPECT_EQ(5000u, version.version);

    // A change in content raises the version by one from the stored value, to 5001, and not to the
    // new time 9000.
    in.hold = true;
    CLbString held = QspWriteSDP(in, &version, 9000);
    EXPECT_EQ(5001u, version.version);
    EXPECT_NE(std::string::npos, std::string(held.GetUTF8()).find("o=alice 1234 5001 IN IP4"));
    EXPECT_NE(std::string::npos, std::string(held.GetUTF8()).find("a=sendonly\r\n"));

    // A different body in the same millisecond still gets a new version.
    in.hold = false;
    // Going back to the earlier body still differs from the last body written, so the version
    // moves on to 5002.
    QspWriteSDP(in, &version, 9000);
    EXPECT_EQ(5002u, version.version);
    // The version is 32 bits and wraps.
    version.version = 0xFFFFFFFFu;
    in.hold = true;
    QspWriteSDP(in, &version, 9000);
    EXPECT_EQ(0u, version.version);
}

// Each space, CR and LF in the user becomes an underscore, so "al ice\r\nx" turns into al_ice__x
// and the o= username stays one token. An empty user is written as anonymous, and a null version
// pointer is accepted.
TEST(SdpWrite, UserNameIsOneToken) {
    TQspSDPWriteInput in = BasicInput();
    in.user = "al ice\r\nx";
    std::string text = QspWriteSDP(in, nullptr, 1).GetUTF8();
    EXPECT_NE(std::string::npos, text.find("o=al_ice__x 1234 "));
    in.user = "";
    text = QspWriteSDP(in, nullptr, 1).GetUTF8();
    EXPECT_NE(std::string::npos, text.find("o=anonymous 1234 "));
}

TEST(SdpWrite, AnswerListsOnlyOfferedCodecsWeTake) {
    std::vector<TQspSDPCodec> codecs = BuiltInCodecs();
    // g711a is off, so the offered 8 must not appear in the answer even though the offer lists it.
    codecs[1].enabled = false;  // g711a off
    // The offer maps speex and iLBC to other dynamic numbers than ours.
    const char offer[] =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 111 8 0 112 9 96\r\na=rtpmap:111 speex/8000\r\na=rtpmap:112 iLBC/8000\r\n"
        "a=rtpmap:9 G722/8000\r\na=rtpmap:96 telephone-event/8000\r\na=sendonly\r\n";
    TQspSDPRead read;
    // The read matches the offered numbers against our table by rtpmap name. The false argument
    // means DTMF is not forced in-band, so the offered telephone-event is kept.
    ASSERT_TRUE(QspReadSDP(offer, sizeof(offer) - 1, codecs, false, &read)) << read.reason.GetUTF8();
    TQspSDPWriteInput in = BasicInput();
    in.codecs = codecs;
    in.answerTo = &read;
    // The answer keeps the offer's order and its own numbers: 111 and 112 for speex and iLBC
    // rather than our 97 and 98, and 96 for events. G722 is dropped, and a sendonly offer is
    // answered with recvonly.
    std::string text = QspWriteSDP(in, nullptr, 1000).GetUTF8();
    EXPECT_EQ(std::string(kHead) +
                  "c=IN IP4 192.0.2.5\r\nt=0 0\r\nm=audio 8000 RTP/AVP 111 0 112 96\r\n"
                  "a=rtpmap:111 speex/8000\r\na=rtpmap:0 pcmu/8000\r\na=rtpmap:112 ilbc/8000\r\n"
                  "a=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-15\r\na=recvonly\r\n",
              text);

    // Forced in-band DTMF: no telephone-event in the answer.
    ASSERT_TRUE(QspReadSDP(offer, sizeof(offer) - 1, codecs, true, &read));
    // in.answerTo still points at read, which the second QspReadSDP call filled again with DTMF
    // forced in-band.
    text = QspWriteSDP(in, nullptr, 1000).GetUTF8();
    EXPECT_EQ(std::string::npos, text.find("telephone-event"));

    // Nothing in common: no answer at all.
    TQspSDPRead none;
    // A successful read that matched no codec, with every found flag 0 and every payload and
    // position -1, makes QspWriteSDP return an empty string instead of an answer.
    none.status = EQspSDPReadStatus::kOk;
    none.found.assign(codecs.size(), 0);
    none.payloads.assign(codecs.size(), -1);
    none.positions.assign(codecs.size(), -1);
    in.answerTo = &none;
    EXPECT_TRUE(QspWriteSDP(in, nullptr, 1000).IsEmpty());
}

// Every offered m= line gets one in the answer, in the offer's order: ours for the audio we
// take, port 0 for each other stream (RFC 3264 6); an offer later in that session writes the same
// lines again (RFC 3264 8).
TEST(SdpWrite, OneMediaLinePerStreamOfTheSession) {
    const std::vector<TQspSDPCodec> codecs = BuiltInCodecs();
    const char offer[] =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
        "m=video 5000 RTP/AVP 96 97\r\na=rtpmap:96 H264/90000\r\n"
        "m=audio 4000 RTP/AVP 0\r\n"
        "m=audio 4002 RTP/AVP 8\r\n";
    TQspSDPRead read;
    // The video stream is first, so the audio taken is stream 1, and the second audio line is a
    // further stream to refuse.
    ASSERT_TRUE(QspReadSDP(offer, sizeof(offer) - 1, codecs, false, &read)) << read.reason.GetUTF8();
    ASSERT_EQ(read.streams.size(), 3u);
    EXPECT_EQ(read.audioStream, 1);
    TQspSDPWriteInput in = BasicInput();
    in.answerTo = &read;
    // Refused streams repeat their offered formats with port 0. Only the audio we take gets our
    // port, our rtpmap and a direction.
    const std::string lines =
        "m=video 0 RTP/AVP 96 97\r\nm=audio 8000 RTP/AVP 0\r\na=rtpmap:0 pcmu/8000\r\n"
        "a=sendrecv\r\nm=audio 0 RTP/AVP 8\r\n";
    EXPECT_EQ(std::string(kHead) + "c=IN IP4 192.0.2.5\r\nt=0 0\r\n" + lines, QspWriteSDP(in, nullptr, 1000).GetUTF8());

    // A session built from the streams that were read makes our own later offer repeat the same
    // three m= lines. Here hold and basic apply only to the audio line.
    TQspSDPSession session;
    session.streams = read.streams;
    session.audio = read.audioStream;
    TQspSDPOffer offered;
    in = BasicInput();
    in.basic = true;
    in.hold = true;
    in.session = &session;
    in.offered = &offered;
    EXPECT_EQ(std::string(kHead) +
                  "c=IN IP4 0.0.0.0\r\nt=0 0\r\nm=video 0 RTP/AVP 96 97\r\nm=audio 8000 RTP/AVP 0\r\n"
                  "a=rtpmap:0 pcmu/8000\r\na=sendonly\r\nm=audio 0 RTP/AVP 8\r\n",
              QspWriteSDP(in, nullptr, 1000).GetUTF8());
    // What the offer listed is kept for reading its answer.
    ASSERT_EQ(offered.codecs.size(), codecs.size());
    // Basic mode listed only g711u, so only its entry is marked enabled. With no telephone-event
    // written, the event payload stays -1.
    EXPECT_TRUE(offered.codecs[0].enabled);
    EXPECT_FALSE(offered.codecs[1].enabled);
    EXPECT_EQ(offered.eventPayload, -1);

    // A line that would break our answer's lines is refused.
    const char broken[] = "v=0\r\nc=IN IP4 192.0.2.9\r\nm=video 0 RTP/AVP 9\r6\r\nm=audio 4000 RTP/AVP 0\r\n";
    // The stray CR inside the video m= line would split a line that the answer copies back, so the
    // whole body is reported as malformed.
    EXPECT_FALSE(QspReadSDP(broken, sizeof(broken) - 1, codecs, false, &read));
    EXPECT_EQ(read.status, EQspSDPReadStatus::kMalformed);
}

// A number the session bound keeps its codec in every later offer of ours; a codec whose own
// number the session bound to another takes a free dynamic one (RFC 3264 8.3.2).
struct TBoundCase {
    // bound holds pairs of payload and internal number given to QspSDPBind. In the case names, an
    // internal number of -1 is a codec we do not have.
    const char* name;
    std::vector<TQspSDPBinding> bound;
    int32_t event;                  // our configured telephone-event number
    std::vector<int32_t> payloads;  // of the built-in codecs, as offered
    int32_t eventOffered;
};

// QspSDPBoundPayloads rewrites each codec's payload and the event number from the session's
// bindings, then the result is compared with the expected list.
TEST(SdpSession, OurOfferKeepsTheNumbersTheSessionBound) {
    const TBoundCase cases[] = {
        {"nothing bound: our own numbers", {}, 101, {0, 8, 3, 18, 98, 97}, 101},
        {"the far end bound 96 to events and 101 to a codec we lack",
         {{0, 0}, {96, 101}, {101, -1}},
         101,
         {0, 8, 3, 18, 98, 97},
         96},
        {"the far end bound speex to 98: iLBC moves to the lowest free number",
         {{98, 97}},
         101,
         {0, 8, 3, 18, 96, 98},
         101},
        {"speex's 97 bound to a codec we lack: it takes the lowest number left, past the others",
         {{96, 101}, {97, -1}, {99, -1}, {100, -1}},
         101,
         {0, 8, 3, 18, 98, 101},
         96},
    };
    for (const TBoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        TQspSDPSession session;
        for (const TQspSDPBinding& b : c.bound) QspSDPBind(&session, b.payload, b.internalNumber);
        std::vector<TQspSDPCodec> codecs = BuiltInCodecs();
        int32_t event = c.event;
        // In the third case speex is bound to 98, so iLBC loses its own 98 and takes 96, the
        // lowest dynamic number still free. In the fourth, 96, 97, 99 and 100 are taken, so speex
        // ends at 101 and the events move to 96.
        QspSDPBoundPayloads(session, &codecs, &event);
        std::vector<int32_t> payloads;
        for (const TQspSDPCodec& codec : codecs) payloads.push_back(codec.payload);
        EXPECT_EQ(payloads, c.payloads);
        EXPECT_EQ(event, c.eventOffered);
    }
    // The first binding of a number, and of a codec, holds.
    TQspSDPSession session;
    QspSDPBind(&session, 96, 101);
    // Binding 96 to a second codec, or codec 101 to a second number, changes nothing, so exactly
    // one binding is left.
    QspSDPBind(&session, 96, 97);
    QspSDPBind(&session, 100, 101);
    ASSERT_EQ(session.bound.size(), 1u);
    EXPECT_EQ(session.bound[0].payload, 96);
    EXPECT_EQ(session.bound[0].internalNumber, 101);
}

// The type and the internal flag choose both the address and the port. The rows expect type 9 to
// use the relay, type 8 the external address, and type 3 the local address with port 5002 only
// when internal is true, or else the external address with 7002.
TEST(SdpMediaAddress, ByFirewallTypeAndRule) {
    CLbIpAddress local(0x0A000001, 0), external(0xC0000201, 0), relay(0xC0000263, 0);
    struct TCase {
        int32_t type;
        bool internal;
        const CLbIpAddress* address;
        uint16_t port;
    } cases[] = {
        {9, true, &relay, 7002},
        {8, true, &external, 7002},
        {3, true, &local, 5002},
        {3, false, &external, 7002},
    };
    for (const TCase& c : cases) {
        CLbIpAddress address;
        uint16_t port = 0;
        QspSDPSelectMediaAddress(c.type, c.internal, local, external, relay, 5002, 7002, &address, &port);
        EXPECT_EQ(c.address->GetAddress(), address.GetAddress()) << c.type << c.internal;
        EXPECT_EQ(c.port, port) << c.type << c.internal;
    }
}

// chosen is the expected internal number of the chosen codec and telephoneEvent the expected event
// payload, with -1 for none. direction defaults to sendrecv for rows that do not name one.
struct TReadCase {
    const char* name;
    std::string body;
    EQspSDPReadStatus status;
    const char* peer;  // address:port, or null when not checked
    int32_t chosen;
    int32_t telephoneEvent;
    EQspSDPDirection direction = EQspSDPDirection::kSendRecv;
};

// Lets the table write bodies with \n and turns each one into CRLF. lfOnly leaves this out on
// purpose to test bare LF.
std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

TEST(SdpRead, Table) {
    // The c= line carries a /127 TTL suffix that the reader must skip. The peer lists 8 first, and
    // that g711a is expected as the choice.
    const std::string lfOnly =
        "v=0\no=- 1 1 IN IP4 192.0.2.7\ns=-\nc=IN IP4 192.0.2.7/127\nt=0 0\nm=audio 5004 RTP/AVP 8 0\n";
    // Five thousand rtpmap lines cycling over 32 dynamic numbers that no m= entry lists check that
    // a long body is read and that the static payload 3 (gsm) is still chosen.
    std::string manyMaps = "v=0\r\nc=IN IP4 192.0.2.8\r\nm=audio 7000 RTP/AVP 3";
    for (int i = 0; i < 5000; ++i)
        manyMaps += "\r\na=rtpmap:" + std::to_string(96 + i % 32) + " x" + std::to_string(i) + "/8000";
    manyMaps += "\r\n";
    const TReadCase cases[] = {
        {"baresip", ReadData("baresip-offer.sdp"), EQspSDPReadStatus::kOk, "192.0.2.2:10424", 0, 101},
        {"sipp uac", ReadData("sipp-uac-offer.sdp"), EQspSDPReadStatus::kOk, "127.0.0.1:6000", 0, -1},
        {"RFC 4317 audio and video", ReadData("rfc4317-audio-video-offer.sdp"), EQspSDPReadStatus::kOk,
         "192.0.2.101:49170", 0, -1},
        {"RFC 4317 answer, video refused", ReadData("rfc4317-audio-video-answer.sdp"), EQspSDPReadStatus::kOk,
         "192.0.2.102:49174", 0, -1},
        {"RFC 4317 telephone-event", ReadData("rfc4317-telephone-event-offer.sdp"), EQspSDPReadStatus::kOk,
         "192.0.2.101:49170", 0, 101},
        // A holding peer's media address is kept: it sends from there.
        {"RFC 4317 hold", ReadData("rfc4317-hold-sendonly.sdp"), EQspSDPReadStatus::kOk, "192.0.2.101:49170", 0, -1,
         EQspSDPDirection::kSendOnly},
        {"RFC 4317 host name", ReadData("rfc4317-offer-hostname.sdp"), EQspSDPReadStatus::kAddressNotIPv4, nullptr, -1,
         -1},
        {"IPv6", ReadData("ipv6-connection.sdp"), EQspSDPReadStatus::kAddressNotIPv4, nullptr, -1, -1},
        {"bare LF, TTL, peer prefers g711a", lfOnly, EQspSDPReadStatus::kOk, "192.0.2.7:5004", 8, -1},
        {"inactive at session level", Crlf("v=0\nc=IN IP4 192.0.2.1\na=inactive\nm=audio 5004 RTP/AVP 0\n"),
         EQspSDPReadStatus::kOk, "192.0.2.1:5004", 0, -1, EQspSDPDirection::kInactive},
        {"media direction overrides the session's",
         Crlf("v=0\nc=IN IP4 192.0.2.1\na=sendonly\nm=audio 5004 RTP/AVP 0\na=sendrecv\n"), EQspSDPReadStatus::kOk,
         "192.0.2.1:5004", 0, -1},
        {"video's sendonly and rtpmap do not count",
         Crlf("v=0\nc=IN IP4 192.0.2.1\nm=video 5006 RTP/AVP 97\na=rtpmap:97 speex/8000\na=sendonly\n"
              "m=audio 5004 RTP/AVP 97 8\na=rtpmap:97 H264/90000\n"),
         EQspSDPReadStatus::kOk, "192.0.2.1:5004", 8, -1},
        {"audio's own c= wins", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\nc=IN IP4 192.0.2.44\n"),
         EQspSDPReadStatus::kOk, "192.0.2.44:5004", 0, -1},
        {"c=0.0.0.0 holds", Crlf("v=0\nc=IN IP4 0.0.0.0\nm=audio 5004 RTP/AVP 0\n"), EQspSDPReadStatus::kOk,
         "0.0.0.0:5004", 0, -1},
        {"dynamic speex by rtpmap",
         Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 120\na=rtpmap:120 SPEEX/8000\n"), EQspSDPReadStatus::kOk,
         "192.0.2.1:5004", 97, -1},
        {"dynamic number without rtpmap is no codec", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 97\n"),
         EQspSDPReadStatus::kNoCommonCodec, nullptr, -1, -1},
        {"telephone-event not in m= is not offered",
         Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\na=rtpmap:101 telephone-event/8000\n"),
         EQspSDPReadStatus::kOk, "192.0.2.1:5004", 0, -1},
        {"thousands of rtpmap lines", manyMaps, EQspSDPReadStatus::kOk, "192.0.2.8:7000", 3, -1},
        {"missing m=", Crlf("v=0\nc=IN IP4 192.0.2.1\nt=0 0\n"), EQspSDPReadStatus::kNoAudio, nullptr, -1, -1},
        {"port 0", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 0 RTP/AVP 0\n"), EQspSDPReadStatus::kNoAudio, nullptr, -1,
         -1},
        {"port 70000", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 70000 RTP/AVP 0\n"), EQspSDPReadStatus::kMalformed,
         nullptr, -1, -1},
        {"secure profile only", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/SAVP 0\n"), EQspSDPReadStatus::kNoAudio,
         nullptr, -1, -1},
        {"no c=", Crlf("v=0\nm=audio 5004 RTP/AVP 0\n"), EQspSDPReadStatus::kNoConnection, nullptr, -1, -1},
        {"address with junk", Crlf("v=0\nc=IN IP4 192.0.2.1x\nm=audio 5004 RTP/AVP 0\n"),
         EQspSDPReadStatus::kAddressNotIPv4, nullptr, -1, -1},
        {"octet over 255", Crlf("v=0\nc=IN IP4 192.0.2.256\nm=audio 5004 RTP/AVP 0\n"),
         EQspSDPReadStatus::kAddressNotIPv4, nullptr, -1, -1},
        {"payload over 127", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0 128\n"),
         EQspSDPReadStatus::kMalformed, nullptr, -1, -1},
        {"not SDP", "hello world", EQspSDPReadStatus::kMalformed, nullptr, -1, -1},
        {"only a disabled codec", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 18\n"),
         EQspSDPReadStatus::kNoCommonCodec, nullptr, -1, -1},
        {"g723 never matches", Crlf("v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 4\n"),
         EQspSDPReadStatus::kNoCommonCodec, nullptr, -1, -1},
    };
    std::vector<TQspSDPCodec> codecs = BuiltInCodecs();
    // g729 is switched off for the disabled-codec row, and an enabled g723 entry is appended for
    // the row that expects it never to match.
    codecs[3].enabled = false;  // g729 disabled by the user
    TQspSDPCodec g723;
    g723.payload = 4;
    g723.internalNumber = 4;
    g723.rtpMap = "g723/8000";
    g723.enabled = true;
    codecs.push_back(g723);
    for (const TReadCase& c : cases) {
        TQspSDPRead read;
        // Every failed read must leave a reason. Successful reads also have their peer address,
        // chosen codec, event payload and direction checked.
        bool ok = QspReadSDP(c.body.data(), static_cast<uint32_t>(c.body.size()), codecs, false, &read);
        EXPECT_EQ(c.status == EQspSDPReadStatus::kOk, ok) << c.name;
        EXPECT_EQ(static_cast<int>(c.status), static_cast<int>(read.status)) << c.name << ": " << read.reason.GetUTF8();
        if (!ok) {
            EXPECT_FALSE(read.reason.IsEmpty()) << c.name;
            continue;
        }
        if (c.peer != nullptr) {
            EXPECT_STREQ(c.peer, read.peer.GetAddressString(true).GetUTF8()) << c.name;
        }
        EXPECT_EQ(c.chosen, read.chosenCodec) << c.name;
        EXPECT_EQ(c.telephoneEvent, read.telephoneEvent) << c.name;
        EXPECT_EQ(static_cast<int>(c.direction), static_cast<int>(read.direction)) << c.name;
    }
}

TEST(SdpRead, FoundCodecsPositionsAndFrames) {
    const std::string body = Crlf(
        "v=0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 18 3 0 96\na=rtpmap:96 ilbc/8000\n"
        "a=fmtp:18 annexb=no;frame=2\na=fmtp:96 mode=30\na=ptime:20\n");
    TQspSDPRead read;
    ASSERT_TRUE(QspReadSDP(body.data(), static_cast<uint32_t>(body.size()), BuiltInCodecs(), false, &read));
    // found, positions, payloads and frames are indexed like our table: g711u, g711a, gsm, g729,
    // iLBC, Speex. g711a and Speex were not offered, so their found is 0. Each position is the
    // codec's index in the m= list, for example g711u at 2 and iLBC at 3.
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 1, 1, 0}), read.found);
    EXPECT_EQ((std::vector<int32_t>{2, -1, 1, 0, 3, -1}), read.positions);
    // iLBC takes the offered 96 instead of our 98. Speex, which was not offered, shows -1, while
    // g711a, also not offered, keeps its own 8.
    EXPECT_EQ((std::vector<int32_t>{0, 8, 3, 18, 96, -1}), read.payloads);
    // Only g729's fmtp frame=2 sets a frame count. iLBC's mode=30 and the ptime line leave the
    // counts at 0.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 2, 0, 0}), read.frames);
    // g729, listed first in the offer and enabled in this table, is chosen: index 3 in our table
    // and internal number 18.
    EXPECT_EQ(3, read.chosenIndex);
    EXPECT_EQ(18, read.chosenCodec);
}

}  // namespace
