#pragma once
// One audio file of the audio-message play list: what the server said about it, how far its
// download got and the plays counted since the last report.
#include <cstdint>
#include <cstdio>

#include "Lb/LbUtils/CLbString.h"
#include "Lb/LbUtils/LbTypes.h"

class ILbAudioCodec;

enum : uint32_t {
    QSP_HOLLO_FILE_TYPE_PLAIN = 1,
    QSP_HOLLO_FILE_TYPE_RING_TONE = 2,
    QSP_HOLLO_FILE_TYPE_ANNOUNCEMENT = 3,
    QSP_HOLLO_FORMAT_ULAW = 0,
    QSP_HOLLO_FORMAT_GSM = 3,
    QSP_HOLLO_FRAME_SAMPLES = 160,
    QSP_HOLLO_MAX_FRAME = 160,
    QSP_HOLLO_COMPLETE = 0xFFFFFFFFu,
};

// A path normalised by the base library, written with forward slashes as the file system
// and the audio manager take it.
CLbString QspHolloPath(const char* path);

// Announcements first, then plain files, then ring tones.
uint32_t QspPlayListTypeRank(uint32_t fileType);
// Encoded bytes per frame of a file format; 0 for a format the client cannot decode.
uint32_t QspHolloFrameSize(uint32_t fileFormat);
// Bytes of the cache file an encoded file of `encodedBytes` decodes to (whole frames only).
uint64_t QspHolloDecodedSize(uint32_t fileFormat, uint32_t encodedBytes);

struct STPlayListEntry {
    STPlayListEntry() = default;
    STPlayListEntry(const STPlayListEntry&) = delete;
    STPlayListEntry& operator=(const STPlayListEntry&) = delete;
    // Releases the decoder and frame buffer; a download still open is aborted (its
    // temporary file deleted).
    ~STPlayListEntry();

    // True when `other` goes before this entry in play order.
    bool YieldsTo(const STPlayListEntry& other) const;
    bool IsComplete() const { return m_dwBytesReceived == QSP_HOLLO_COMPLETE; }
    bool IsFileOpen() const { return m_pFile != nullptr; }

    // Creates the download file at the path (replacing any) and a fresh decoder. False, with
    // the download aborted, when either fails.
    bool OpenDownload();
    // Closes and deletes the download file, releases decoder and frame buffer and starts the
    // download over from byte 0.
    void AbortDownload();
    // Decodes the whole frames of a piece (carrying an unfinished frame over to the next
    // piece) and appends their samples to the open file. False when decoding or writing
    // failed: the caller aborts.
    bool WritePiece(const uint8_t* data, uint32_t length);
    // Closes the file and moves it from its temporary name to the ".vox" name; the path then
    // names the cache file. False (the download aborted) on failure.
    bool FinishDownload();

    GUID m_tGroupID{};
    GUID m_tFileID{};
    bool m_bStale = false;
    CLbString m_cFriendlyName;
    uint32_t m_dwFileType = 0;
    uint32_t m_dwFileFormat = 0;
    uint32_t m_dwFileSize = 0;
    uint32_t m_dwWeight = 0;
    uint32_t m_dwPlaysRemaining[3] = {};  // begin, during, end
    uint32_t m_dwBytesReceived = 0;
    bool m_bRequestOutstanding = false;
    GUID m_tRequestID{};
    uint8_t* m_pFrameBuffer = nullptr;
    uint32_t m_dwFrameFill = 0;
    std::FILE* m_pFile = nullptr;
    CLbString m_cPath;
    ILbAudioCodec* m_pDecoder = nullptr;
    uint32_t m_dwUnreported[3] = {};  // begin, during, end
    CLbString m_cMessageText;
    CLbString m_cMessageURL;
    uint32_t m_dwMessageDisplayTime = 0;
    uint32_t m_dwMessageFlags = 0;

private:
    void ReleaseDecoder();
    bool DecodeFrame(const uint8_t* frame, int16_t* samples);
};
