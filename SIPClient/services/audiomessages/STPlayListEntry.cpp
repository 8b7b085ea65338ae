/*
 * Stores and decodes one downloaded audio file of the play list and ranks entries for play order.
 * OpenDownload creates the file at m_cPath and a GSM decoder. WritePiece gathers the received
 * bytes into whole frames in m_pFrameBuffer, decodes each frame and appends its 16-bit samples.
 * FinishDownload then renames the file to its ".vox" name and marks the entry complete.
 * AbortDownload and the destructor undo whatever is open and delete the partial file. The free
 * functions give the rank, frame size and decoded size that these steps and the play order rely
 * on.
 */
#include "SIPClient/services/audiomessages/STPlayListEntry.h"

#include <cstring>

#include "Lb/LbCodec/ILbAudioCodec.h"
#include "Lb/LbCodec/LbG711/LbG711.h"
#include "Lb/LbUtils/LbFileFuncs.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"

namespace {

// Voice-packet number of GSM 06.10.
constexpr int32_t kGsmCodecNumber = 3;

}  // namespace

CLbString QspHolloPath(const char* path) {
    // The base library normalises first, and only after that are any backslashes it leaves turned
    // into forward slashes.
    CLbString result = LbNormalizePath(path, false, true);
    result.ReplaceChar('\\', '/');
    return result;
}

// A lower rank plays first; any type that is not announcement or plain, ring tones included,
// shares rank 3.
uint32_t QspPlayListTypeRank(uint32_t fileType) {
    switch (fileType) {
    case QSP_HOLLO_FILE_TYPE_ANNOUNCEMENT:
        return 1;
    case QSP_HOLLO_FILE_TYPE_PLAIN:
        return 2;
    default:
        return 3;
    }
}

uint32_t QspHolloFrameSize(uint32_t fileFormat) {
    if (fileFormat == QSP_HOLLO_FORMAT_ULAW) return 160;
    if (fileFormat == QSP_HOLLO_FORMAT_GSM) return 33;
    return 0;
}

uint64_t QspHolloDecodedSize(uint32_t fileFormat, uint32_t encodedBytes) {
    const uint32_t frame = QspHolloFrameSize(fileFormat);
    // Only whole frames count: a GSM file of 100 bytes is 3 frames of 33, times 160 samples, times
    // 2 bytes, which is 960 bytes.
    return frame == 0 ? 0 : static_cast<uint64_t>(encodedBytes / frame) * QSP_HOLLO_FRAME_SAMPLES * sizeof(int16_t);
}

STPlayListEntry::~STPlayListEntry() {
    // Only an open download is aborted, because AbortDownload deletes the file at m_cPath, which
    // after FinishDownload is the finished cache file.
    if (m_pFile != nullptr) AbortDownload();
    ReleaseDecoder();
    LbHeapFree(&m_pFrameBuffer);
}

// Rank is compared first, then a higher weight wins, then begin, during and end in turn. For two
// plain entries of equal weight where only `other` has begin plays left, this returns true.
bool STPlayListEntry::YieldsTo(const STPlayListEntry& other) const {
    const uint32_t mine = QspPlayListTypeRank(m_dwFileType), theirs = QspPlayListTypeRank(other.m_dwFileType);
    if (mine != theirs) return theirs < mine;
    if (m_dwWeight != other.m_dwWeight) return other.m_dwWeight > m_dwWeight;
    for (int i = 0; i < 3; ++i) {
        const bool mineLeft = m_dwPlaysRemaining[i] != 0, theirsLeft = other.m_dwPlaysRemaining[i] != 0;
        if (mineLeft != theirsLeft) return theirsLeft;
    }
    return false;
}

void STPlayListEntry::ReleaseDecoder() {
    if (m_pDecoder != nullptr) m_pDecoder->Release();
    m_pDecoder = nullptr;
}

bool STPlayListEntry::OpenDownload() {
    LbHeapFree(&m_pFrameBuffer);
    m_dwFrameFill = 0;
    // "wb" truncates a file left by an earlier attempt, so the samples always start at offset 0.
    m_pFile = std::fopen(m_cPath.GetUTF8(), "wb");
    if (m_pFile == nullptr) {
        // m_pFile is null here, so AbortDownload deletes nothing and only resets the buffer,
        // decoder and byte count.
        AbortDownload();
        return false;
    }
    ReleaseDecoder();
    // The GSM decoder is created for every format, so a u-law download also fails when it cannot
    // be made.
    m_pDecoder = LbCreateAudioCodec(LbGetCodecDescription(kGsmCodecNumber), 0, nullptr);
    if (m_pDecoder == nullptr) {
        AbortDownload();
        return false;
    }
    return true;
}

void STPlayListEntry::AbortDownload() {
    ReleaseDecoder();
    LbHeapFree(&m_pFrameBuffer);
    m_dwFrameFill = 0;
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        LbDeleteFile(m_cPath.GetUTF8());
    }
    m_dwBytesReceived = 0;
}

bool STPlayListEntry::DecodeFrame(const uint8_t* frame, int16_t* samples) {
    if (m_dwFileFormat == QSP_HOLLO_FORMAT_ULAW)
        return LbULawToLinearBuffer(frame, samples, QSP_HOLLO_FRAME_SAMPLES) == QSP_HOLLO_FRAME_SAMPLES;
    if (m_pDecoder == nullptr) return false;
    return m_pDecoder->SinglePacketDecode(false, frame, 33, samples, QSP_HOLLO_FRAME_SAMPLES) ==
           QSP_HOLLO_FRAME_SAMPLES;
}

bool STPlayListEntry::WritePiece(const uint8_t* data, uint32_t length) {
    const uint32_t frameSize = QspHolloFrameSize(m_dwFileFormat);
    if (frameSize == 0 || m_pFile == nullptr) return false;
    if (m_pFrameBuffer == nullptr) {
        m_pFrameBuffer = static_cast<uint8_t*>(LbHeapAlloc(QSP_HOLLO_MAX_FRAME));
        if (m_pFrameBuffer == nullptr) return false;
        m_dwFrameFill = 0;
    }
    // A fill larger than the frame would make frameSize - m_dwFrameFill wrap around below.
    if (m_dwFrameFill > frameSize) return false;
    int16_t samples[QSP_HOLLO_FRAME_SAMPLES];
    while (length > 0) {
        // For example, with 33-byte frames, 30 bytes held and a 10-byte piece: 3 bytes complete
        // the frame, which is decoded and written as 320 bytes. The other 7 bytes stay in the
        // buffer for the next piece.
        const uint32_t take = length < frameSize - m_dwFrameFill ? length : frameSize - m_dwFrameFill;
        std::memcpy(m_pFrameBuffer + m_dwFrameFill, data, take);
        m_dwFrameFill += take;
        data += take;
        length -= take;
        // A piece that ends inside a frame leaves its bytes in m_pFrameBuffer for the next call.
        if (m_dwFrameFill < frameSize) break;
        m_dwFrameFill = 0;
        if (!DecodeFrame(m_pFrameBuffer, samples)) return false;
        // Cache files hold little-endian samples, the machine's order here.
        if (std::fwrite(samples, sizeof samples, 1, m_pFile) != 1) return false;
    }
    return true;
}

bool STPlayListEntry::FinishDownload() {
    // fflush first so a full disk shows here, not after the rename.
    const bool flushed = std::fflush(m_pFile) == 0;
    const bool closed = std::fclose(m_pFile) == 0;
    // Cleared before AbortDownload so it does not close the file a second time. Its delete branch
    // is skipped as a result, which is why the file is deleted explicitly just above.
    m_pFile = nullptr;
    if (!flushed || !closed) {
        LbDeleteFile(m_cPath.GetUTF8());
        AbortDownload();
        return false;
    }
    CLbString root, directory, name, suffix;
    // Only the suffix changes: the cache file keeps the root, directory and name of the temporary
    // file.
    LbSplitPath(m_cPath.GetUTF8(), root, directory, name, suffix);
    const CLbString finalPath =
        QspHolloPath(LbMakePath(root.GetUTF8(), directory.GetUTF8(), name.GetUTF8(), ".vox").GetUTF8());
    if (!LbMoveFile(m_cPath.GetUTF8(), finalPath.GetUTF8())) {
        LbDeleteFile(m_cPath.GetUTF8());
        AbortDownload();
        return false;
    }
    ReleaseDecoder();
    LbHeapFree(&m_pFrameBuffer);
    m_dwFrameFill = 0;
    m_cPath = finalPath;
    // IsComplete now returns true, and the destructor no longer aborts because m_pFile is null.
    m_dwBytesReceived = QSP_HOLLO_COMPLETE;
    return true;
}
