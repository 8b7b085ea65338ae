/*
 * Checks CQspCodecSettings against settings text handed to the fixture's Load. It covers the
 * built-in codec list with its per-codec numbers and lookups, how the codec count is found and
 * kept, and how enabling a codec interacts with permanently pinned settings. Each test starts with
 * a fresh fixture and its own m_codecs.
 */
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/settings/CQspCodecSettings.h"

#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SettingsFixture.h"

namespace {

class CodecSettings : public SettingsFixture {
protected:
    void LoadBuiltIn() {
        uint32_t size = 0;
        // The built-in settings come as heap bytes that are read as text; they are freed with
        // LbHeapFree once loaded.
        BYTE* text = QspLoadResourceBytes(130, &size);
        ASSERT_NE(nullptr, text);
        Load(reinterpret_cast<const char*>(text));
        LbHeapFree(&text);
    }
    CQspCodecSettings m_codecs;
};

TEST_F(CodecSettings, BuiltInListInOrder) {
    LoadBuiltIn();
    struct Row {
        const char* rtpMap;
        int32_t magic;
        int32_t internal;
        int32_t order;
        int32_t dtmfSamples;
    };
    // Columns follow Row: RTP map, magic number, internal magic number, order and DTMF samples per
    // frame; only iLBC differs, with 240 samples.
    const Row rows[] = {
        {"pcmu/8000", 0, 0, 1, 160},   {"pcma/8000", 8, 8, 2, 160},   {"gsm/8000", 3, 3, 3, 160},
        {"g729/8000", 18, 18, 4, 160}, {"ilbc/8000", 98, 98, 5, 240}, {"speex/8000", 97, 97, 6, 160},
    };
    ASSERT_EQ(6, m_codecs.GetCodecCount());
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(rows[i].rtpMap, m_codecs.GetCodecRTPMap(i).GetUTF8());
        EXPECT_EQ(rows[i].magic, m_codecs.GetCodecMagicNumber(i));
        EXPECT_EQ(rows[i].internal, m_codecs.GetCodecInternalMagicNumber(i));
        EXPECT_EQ(rows[i].order, m_codecs.GetCodecOrder(i));
        EXPECT_EQ(rows[i].dtmfSamples, m_codecs.GetCodecDTMFSamplesPerFrame(i));
        // iLBC ships disabled: there is no iLBC library to carry it.
        EXPECT_EQ(rows[i].internal != 98, m_codecs.IsCodecEnabled(i));
        EXPECT_EQ(rows[i].internal != 98, m_codecs.IsCodecCarried(i));
        EXPECT_EQ(rows[i].internal, m_codecs.GetCodecMagicNumberByIndex(i));
        EXPECT_EQ(i, m_codecs.GetCodecIndexByMagicNumber(rows[i].internal));
    }
    // A number no codec carries gives -1, and an index one past the six codecs gives magic number
    // 0.
    EXPECT_EQ(-1, m_codecs.GetCodecIndexByMagicNumber(4));
    EXPECT_EQ(0, m_codecs.GetCodecMagicNumberByIndex(6));
    // Beyond the list: nothing.
    EXPECT_FALSE(m_codecs.IsCodecEnabled(6));
    EXPECT_TRUE(m_codecs.GetCodecRTPMap(6).IsEmpty());
    EXPECT_FALSE(m_codecs.IsCodecEnabled(-1));
    EXPECT_FALSE(m_codecs.IsCodecCarried(6));
    EXPECT_FALSE(m_codecs.IsCodecCarried(-1));
    EXPECT_FALSE(m_codecs.CanChangeCodecEnabled(6));
}

TEST_F(CodecSettings, CountStopsAtTheFirstGapAndIsKept) {
    Load(
        "[codecs]\ncodec1=a\ncodec2=b\ncodec4=d\n"
        "[a]\nInternalMagicNumber=5\n[b]\nInternalMagicNumber=5\n[d]\nInternalMagicNumber=7\n");
    // codec3 is missing, so counting stops after codec2 and codec4 (d, with number 7) is never
    // seen.
    EXPECT_EQ(2, m_codecs.GetCodecCount());
    // Two codecs with one number: the later index answers for it.
    EXPECT_EQ(1, m_codecs.GetCodecIndexByMagicNumber(5));
    EXPECT_EQ(-1, m_codecs.GetCodecIndexByMagicNumber(7));

    // Counted once for the life of the program.
    Load("[codecs]\ncodec3=c\n");
    EXPECT_EQ(2, m_codecs.GetCodecCount());
}

TEST_F(CodecSettings, EmptyListIsCountedAgain) {
    // Unlike a nonzero count, a count of 0 is not kept, so the later load is counted and gives 1.
    EXPECT_EQ(0, m_codecs.GetCodecCount());
    Load("[codecs]\ncodec1=a\n");
    EXPECT_EQ(1, m_codecs.GetCodecCount());
}

TEST_F(CodecSettings, EnabledWritesTheRegistryEvenWhenPinned) {
    // The [permanent] section pins gsm:Enabled, so only the unpinned codec at index 0 may be
    // changed.
    Load("[codecs]\ncodec1=g711u\ncodec2=gsm\n[g711u]\nEnabled=1\n[gsm]\nEnabled=1\n[permanent]\ngsm:Enabled=1\n");
    EXPECT_TRUE(m_codecs.CanChangeCodecEnabled(0));
    EXPECT_FALSE(m_codecs.CanChangeCodecEnabled(1));

    m_codecs.SetCodecEnabled(0, false);
    EXPECT_FALSE(m_codecs.IsCodecEnabled(0));
    m_codecs.SetCodecEnabled(0, true);
    EXPECT_TRUE(m_codecs.IsCodecEnabled(0));

    // The pinned key is written, but reads keep the pinned value while the pin stands.
    m_codecs.SetCodecEnabled(1, false);
    EXPECT_TRUE(m_codecs.IsCodecEnabled(1));
    // Removing the pin lets the false written earlier show through.
    QspUnmarkPermanentSetting(CLbString("gsm:Enabled"));
    EXPECT_FALSE(m_codecs.IsCodecEnabled(1));
}

}  // namespace
