// The pure parts of the audio-message client: play order, piece decoding into cache files
// and the texts it builds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "SIPClient/app/settings/QspIniText.h"
#include "SIPClient/services/audiomessages/QspHolloTexts.h"
#include "SIPClient/services/audiomessages/STPlayListEntry.h"
#include "codecs/gsm/GsmCodec.h"

namespace {

struct OrderCase {
    uint32_t type, weight, begin, during, end;
};

// The "yields to" relation as a sort: each case inserted as the client does.
std::vector<int> PlayOrder(const std::vector<OrderCase>& cases) {
    // Entries are kept in play order as they are inserted, so the resulting list is the order the
    // client would play them.
    std::vector<std::unique_ptr<STPlayListEntry>> list;
    std::vector<int> ids;
    for (size_t n = 0; n < cases.size(); ++n) {
        auto e = std::make_unique<STPlayListEntry>();
        e->m_dwFileType = cases[n].type;
        e->m_dwWeight = cases[n].weight;
        e->m_dwPlaysRemaining[0] = cases[n].begin;
        e->m_dwPlaysRemaining[1] = cases[n].during;
        e->m_dwPlaysRemaining[2] = cases[n].end;
        // Data1 of the file ID carries the arrival index, so the final order can be read back as
        // indices.
        e->m_tFileID.Data1 = static_cast<uint32_t>(n);
        // Insertion goes before the first entry that yields to the new one, or at the end if none
        // does. Entries that do not yield to each other therefore keep arrival order. For types 2,
        // 1, 3: id1 goes ahead of id0, then id2 goes ahead of id1, giving 2, 1, 0.
        size_t at = 0;
        while (at < list.size() && !list[at]->YieldsTo(*e)) ++at;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
    }
    for (auto& e : list) ids.push_back(static_cast<int>(e->m_tFileID.Data1));
    return ids;
}

// Reads the whole file and copies its bytes into 16-bit samples in host byte order. An odd
// trailing byte is dropped by the division, and an unreadable file gives an empty vector.
std::vector<int16_t> ReadSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Each test gets its own directory from mkdtemp, and TearDown removes it with everything written
// inside.
class TempDir : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X characters in place, so the pattern must be a writable
        // array, not a pointer to a literal.
        char dir[] = "/tmp/vantro-hollo-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { (void)std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string m_dir;
};

}  // namespace

// Each case lists its entries in arrival order, and the expected indices in play order.
TEST(HolloPlayOrder, RankWeightAndRemainingPlaysDecide) {
    struct Case {
        const char* what;
        std::vector<OrderCase> entries;
        std::vector<int> order;
    } cases[] = {
        {"types 2, 1, 3 become 3, 1, 2", {{2, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {3, 0, 0, 0, 0}}, {2, 1, 0}},
        {"larger weight first", {{1, 5, 0, 0, 0}, {1, 9, 0, 0, 0}}, {1, 0}},
        {"remaining begin plays first", {{3, 1, 0, 0, 0}, {3, 1, 2, 0, 0}}, {1, 0}},
        {"then during, then end", {{3, 1, 0, 0, 1}, {3, 1, 0, 1, 0}}, {1, 0}},
        {"equal entries keep arrival order", {{1, 4, 1, 1, 1}, {1, 4, 1, 1, 1}, {1, 4, 1, 1, 1}}, {0, 1, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(PlayOrder(c.entries), c.order) << c.what;
}

TEST_F(TempDir, ULawPiecesDecodeToWholeFramesAndRenameToVox) {
    STPlayListEntry e;
    e.m_dwFileFormat = QSP_HOLLO_FORMAT_ULAW;
    // m_dwFileSize is the full 400 bytes, which arrive in two pieces of 250 and 150.
    e.m_dwFileSize = 400;
    e.m_cPath = (m_dir + "/{A}.voxtmp").c_str();
    std::vector<uint8_t> file(400);
    // i * 7 wraps modulo 256, so the 400 bytes cover many different u-law codes.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(e.OpenDownload());
    ASSERT_TRUE(e.WritePiece(file.data(), 250));
    // With 160-byte frames, 250 bytes make one frame and leave 90 waiting for the next piece. Then
    // 90 + 150 = 240 makes a second frame and leaves 80.
    EXPECT_EQ(e.m_dwFrameFill, 90u);
    ASSERT_TRUE(e.WritePiece(file.data() + 250, 150));
    ASSERT_TRUE(e.FinishDownload());
    // FinishDownload renames the .voxtmp file to .vox and updates m_cPath to match.
    EXPECT_EQ(std::string(e.m_cPath.GetUTF8()), m_dir + "/{A}.vox");
    EXPECT_TRUE(e.IsComplete());
    EXPECT_NE(access((m_dir + "/{A}.voxtmp").c_str(), F_OK), 0);
    // Two whole frames; the final 80 bytes make no frame and are not written.
    std::vector<int16_t> expected(320);
    // The expected samples come from the same G.711 conversion over the first 320 bytes only.
    LbULawToLinearBuffer(file.data(), expected.data(), 320);
    EXPECT_EQ(ReadSamples(m_dir + "/{A}.vox"), expected);
}

TEST_F(TempDir, GsmFrameSplitAcrossPiecesIsCarriedOver) {
    // Three GSM frames of a sine, encoded by the codec core.
    GsmState* enc = GsmCreate();
    // GSM frames are 33 bytes each, so three frames make a 99-byte file.
    std::vector<uint8_t> file(99);
    int16_t pcm[160];
    for (int f = 0; f < 3; ++f) {
        // The ramp repeats every 40 samples and runs from -10000 to 9500. It continues across
        // frame boundaries because the index includes f * 160.
        for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>(((f * 160 + i) % 40 - 20) * 500);
        GsmEncode(enc, pcm, file.data() + 33 * f);
    }
    GsmDestroy(enc);
    STPlayListEntry e;
    e.m_dwFileFormat = QSP_HOLLO_FORMAT_GSM;
    e.m_dwFileSize = 99;
    e.m_cPath = (m_dir + "/{G}.voxtmp").c_str();
    ASSERT_TRUE(e.OpenDownload());
    ASSERT_TRUE(e.WritePiece(file.data(), 50));
    // 50 bytes make one 33-byte frame and leave 17 carried over.
    EXPECT_EQ(e.m_dwFrameFill, 17u);
    ASSERT_TRUE(e.WritePiece(file.data() + 50, 49));
    // 17 + 49 = 66 bytes make exactly two frames, so nothing is left over.
    EXPECT_EQ(e.m_dwFrameFill, 0u);
    ASSERT_TRUE(e.FinishDownload());
    // A fresh decoder fed the three frames in order must give the same samples as the entry's own
    // decoding.
    GsmState* dec = GsmCreate();
    std::vector<int16_t> expected(480);
    for (int f = 0; f < 3; ++f) ASSERT_EQ(GsmDecode(dec, file.data() + 33 * f, expected.data() + 160 * f), 160);
    GsmDestroy(dec);
    EXPECT_EQ(ReadSamples(m_dir + "/{G}.vox"), expected);
}

TEST_F(TempDir, FailuresLeaveNoFileBehind) {
    {
        // A GSM frame without its signature cannot be decoded: the download is abandoned.
        STPlayListEntry e;
        e.m_dwFileFormat = QSP_HOLLO_FORMAT_GSM;
        e.m_cPath = (m_dir + "/{B}.voxtmp").c_str();
        ASSERT_TRUE(e.OpenDownload());
        // Thirty-three zero bytes are a full frame, but one without the signature the comment
        // above requires.
        std::vector<uint8_t> junk(33, 0x00);
        EXPECT_FALSE(e.WritePiece(junk.data(), 33));
        // m_dwBytesReceived is set by hand so the next check shows that AbortDownload resets it to
        // zero.
        e.m_dwBytesReceived = 33;
        e.AbortDownload();
        EXPECT_EQ(e.m_dwBytesReceived, 0u);
        EXPECT_NE(access((m_dir + "/{B}.voxtmp").c_str(), F_OK), 0);
    }
    {
        // A destroyed entry with an open download deletes its temporary file.
        auto e = std::make_unique<STPlayListEntry>();
        e->m_dwFileFormat = QSP_HOLLO_FORMAT_ULAW;
        e->m_cPath = (m_dir + "/{C}.voxtmp").c_str();
        ASSERT_TRUE(e->OpenDownload());
        ASSERT_EQ(access((m_dir + "/{C}.voxtmp").c_str(), F_OK), 0);
        // Destroying the entry while its download is open must delete the temporary file.
        e.reset();
        EXPECT_NE(access((m_dir + "/{C}.voxtmp").c_str(), F_OK), 0);
    }
    {
        // A folder that does not exist: no file, nothing open.
        STPlayListEntry e;
        e.m_cPath = (m_dir + "/missing/{D}.voxtmp").c_str();
        // Opening fails when the folder is missing, and no file handle is left open.
        EXPECT_FALSE(e.OpenDownload());
        EXPECT_FALSE(e.IsFileOpen());
    }
}

// Every case writes entries with index 1 and the same fixed message ID. Zero seconds becomes 10,
// and zero flags omits the draw style line.
TEST(HolloTexts, TextAdIniLines) {
    struct Case {
        const char* what;
        const char* text;
        const char* url;
        uint32_t seconds, flags;
        const char* ini;
    } cases[] = {
        {"defaults: 10 seconds, no draw style", "Hi", "http://x", 0, 0,
         "MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\nMessageIgnorePreviouslyShown1=1\r\n"
         "MessageText1=\"Hi\"\r\nMessageURL1=\"http://x\"\r\nMessageDisplayInSeconds1=\"10\"\r\n"},
        {"time and flags", "Hi", "u", 25, 3,
         "MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\nMessageIgnorePreviouslyShown1=1\r\n"
         "MessageText1=\"Hi\"\r\nMessageURL1=\"u\"\r\nMessageDisplayInSeconds1=\"25\"\r\nMessageDrawStlye1=\"3\"\r\n"},
        {"quotes escaped, control characters removed", "say \"hi\"\r\nMessageURL1=evil", "a\tb\"\n", 5, 0,
         "MessageID1=\"VoiceAd4935A772FA3B4699920907C2DB70AD92\"\r\nMessageIgnorePreviouslyShown1=1\r\n"
         "MessageText1=\"say "
         "\\\"hi\\\"MessageURL1=evil\"\r\nMessageURL1=\"ab\\\"\"\r\nMessageDisplayInSeconds1=\"5\"\r\n"},
    };
    // In the third case, CR, LF and tab are removed and quotes gain a backslash. The injected
    // "MessageURL1=evil" therefore stays inside the quoted text value instead of starting a new
    // key.
    for (const auto& c : cases)
        EXPECT_STREQ(QspBuildTextAdIni(c.text, c.url, c.seconds, c.flags).GetUTF8(), c.ini) << c.what;
}

// What the message window reads back from a text ad is the ad's text and link, whatever the
// server put in them: a trailing backslash does not swallow the link line, and C1 controls and
// direction overrides (which could reorder what is shown) are gone.
TEST(HolloTexts, TextAdsReadBackAsTheirTextAndLink) {
    struct Case {
        const char* what;
        const char* text;
        const char* url;
        const char* shownText;
        const char* shownUrl;
    } cases[] = {
        {"a trailing backslash", "costs 5\\", "https://ad.example/", "costs 5\\", "https://ad.example/"},
        {"backslashes and quotes", "a\\\"b\\", "u\\", "a\\\"b\\", "u\\"},
        {"C1 controls", "x\xC2\x85y\xC2\x9Bz", "https://a/\xC2\x80", "xyz", "https://a/"},
        {"direction overrides", "pay \xE2\x80\xAEmoc.live\xE2\x80\xAC now",
         "https://\xE2\x81\xA6"
         "a/",
         "pay moc.live now", "https://a/"},
        {"other text kept",
         "caf\xC3\xA9 \xE2\x82\xAC"
         "1",
         "https://a/",
         "caf\xC3\xA9 \xE2\x82\xAC"
         "1",
         "https://a/"},
    };
    for (const auto& c : cases) {
        // The built text is parsed back the way the message window reads it, so escaping and
        // parsing are checked together.
        const CLbString ini = QspBuildTextAdIni(c.text, c.url, 5, 0);
        TQspSettingsMap map(true, 101, 11);
        QspParseIniText(ini.GetUTF8(), &map, true, true);
        // The ad has no section header, so its keys land under the "_no_section:" prefix.
        const CLbString* text = QspMapFind(map, CLbString("_no_section:MessageText1"));
        const CLbString* url = QspMapFind(map, CLbString("_no_section:MessageURL1"));
        ASSERT_NE(text, nullptr) << c.what;
        // The whole INI text is printed on failure, since a missing URL key means the text line
        // absorbed it.
        ASSERT_NE(url, nullptr) << c.what << ": " << ini.GetUTF8();
        EXPECT_STREQ(text->GetUTF8(), c.shownText) << c.what;
        EXPECT_STREQ(url->GetUTF8(), c.shownUrl) << c.what;
    }
}

TEST(HolloTexts, AnnounceSettingKeyAndRemainingPlays) {
    const GUID id = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    // The key is "hollo-announce:" followed by the GUID as uppercase hex without dashes. Data1
    // gives 8 digits, Data2 and Data3 give 4 each, then the eight Data4 bytes follow.
    EXPECT_STREQ(QspAnnounceSettingKey(id).GetUTF8(), "hollo-announce:0123ABCD456789EFFEDCBA9876543210");
    const uint32_t counts[3] = {3, 0, 12};
    // The three remaining-play counts are joined with commas in begin, during, end order.
    EXPECT_STREQ(QspFormatRemainingPlays(counts).GetUTF8(), "3,0,12");
    struct Case {
        const char* text;
        uint32_t b, d, e;
    } cases[] = {{"3,0,12", 3, 0, 12}, {"7", 7, 0, 0}, {"x,4,", 0, 4, 0}, {"1,2,3,9", 1, 2, 3}, {"", 0, 0, 0}};
    for (const auto& c : cases) {
        // Presetting 9 shows that the parser writes all three slots, even for fields the text
        // lacks.
        uint32_t out[3] = {9, 9, 9};
        QspParseRemainingPlays(c.text, out);
        EXPECT_EQ(out[0], c.b) << c.text;
        EXPECT_EQ(out[1], c.d) << c.text;
        EXPECT_EQ(out[2], c.e) << c.text;
    }
}
