#pragma once
// A baseline JFIF decoder for the provisioning security image: three 8-bit YCbCr components,
// Huffman-coded and sequential (ITU-T T.81), luma sampled 1x1, 2x1, 1x2 or 2x2 with one Cb and
// one Cr block per MCU. Decoding happens in the constructor; the caller then takes the picture.
//
// The input is hostile network data: every read is bounded by the data, every table number by
// the tables, and whatever the reader cannot decode exactly it refuses with a fixed text
// (GetError). A refusal leaves no picture. Images are at most kMaxSide x kMaxSide pixels.
#include <cstdint>

#include "SIPClient/app/http/CQspPixelBlock.h"

class CQspJPGReader {
public:
    static constexpr uint32_t kMaxSide = 4096;

    // Copies the bytes and decodes them. A null or empty input is refused.
    CQspJPGReader(const uint8_t* data, uint32_t length);
    ~CQspJPGReader();
    CQspJPGReader(const CQspJPGReader&) = delete;
    CQspJPGReader& operator=(const CQspJPGReader&) = delete;

    // The decoded picture (top-down rows); null when decoding failed or it was taken. The caller
    // owns it from here; it may hand it to another thread, which makes the display's bitmap.
    CQspPixelBlock* TakeBitmap();
    // A copy of the picture as one library-heap buffer of width x height x 4 bytes, rows
    // bottom-up, pixels B, G, R, 0; the caller frees it with LbHeapFree. Null (size 0) when
    // decoding failed, the picture was already taken (take the pixels first) or the memory was
    // refused.
    uint8_t* TakePixels(uint32_t* size);

    bool Succeeded() const { return m_bDecoded; }
    // The last refusal; empty after a successful decode.
    const char* GetError() const { return m_szError; }
    uint32_t GetWidth() const { return m_nWidth; }
    uint32_t GetHeight() const { return m_nHeight; }

private:
    struct STHuffTable;
    struct STComponent {
        uint8_t h = 0, v = 0;    // sampling factors
        uint8_t quant = 0;       // quantization table number
        uint8_t dc = 0, ac = 0;  // Huffman table numbers from the scan
        bool inFrame = false, inScan = false;
    };

    bool Fail(const char* text);
    uint8_t ByteAt(uint32_t position) const;
    bool Decode();
    bool CheckHeader();
    bool ScanMarkers(bool* sawScan, bool* sawFrame);
    bool ReadFrame(uint32_t position, uint32_t length);
    bool ReadHuffmanTables(uint32_t position, uint32_t length);
    bool ReadScan(uint32_t position, uint32_t length);
    bool ReadQuantTables(uint32_t position, uint32_t length);
    bool CheckSampling();
    bool DecodeImage();
    template <int H, int V>
    bool DecodeMCUs(CQspPixelBlock* image);
    bool DecodeBlock(STComponent& component, int16_t* predictor, uint8_t* out);
    // Entropy-coded data.
    void StartBits();
    void Refill();
    int DecodeSymbol(const STHuffTable& table);
    int DecodeLongSymbol(const STHuffTable& table);
    int ReceiveExtend(int size);
    void Restart();
    bool RanPastData() const { return m_bReadPastData || m_nBits < m_nStallBits; }

    char m_szError[88] = {};
    uint8_t* m_pData = nullptr;  // copy of the input, 4 zero bytes behind it
    uint32_t m_nLength = 0;

    uint32_t m_nWidth = 0, m_nHeight = 0;
    STComponent m_Components[3];      // Y, Cb, Cr
    uint32_t m_nRestartInterval = 0;  // 0 = off
    uint32_t m_nScanStart = 0;        // first byte of the entropy-coded data
    float m_Quant[4][64] = {};        // natural order, scaled for the IDCT
    bool m_bQuantDefined[4] = {};
    bool m_bDCDefined[4] = {};
    bool m_bACDefined[4] = {};
    STHuffTable* m_pDCTables = nullptr;  // 4 each
    STHuffTable* m_pACTables = nullptr;

    // Bit reader: m_nBits valid bits at the low end of m_nAcc. Once a marker or the end of the
    // data is met it feeds 1 bits; m_nStallBits counts those still in m_nAcc.
    uint64_t m_nAcc = 0;
    int m_nBits = 0;
    int m_nStallBits = 0;
    bool m_bStalled = false;
    bool m_bReadPastData = false;
    uint32_t m_nPosition = 0;
    int16_t m_nPredictors[3] = {};

    CQspPixelBlock* m_pImage = nullptr;
    bool m_bDecoded = false;
};
