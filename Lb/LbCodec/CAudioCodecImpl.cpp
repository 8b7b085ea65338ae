/*
 * Implements the stream codec over the voice-packet library. Activate prepares either an encoder
 * state with a byte buffer for pending input, or a decoder state. Write then hands data to
 * WriteEncoder, which cuts the buffered bytes into whole frames and passes each to EncodeFrame, or
 * to WriteDecoder, which decodes one packet per call. Both send their result to the referenced
 * output stream, and Flush pushes out a last padded frame before flushing that stream. Write fails
 * until Activate has succeeded.
 */
#include "Lb/LbCodec/CAudioCodecImpl.h"

#include <cstring>
#include <new>
#include <vector>

namespace {
// Returned by Activate for a missing description, a repeated activation, or a codec the library
// refuses.
constexpr int32_t kFailed = 2;
constexpr int32_t kNoResources = 255;
// ADPCM and G.711 code any count: they are framed in blocks of this many samples.
constexpr int32_t kSampleCodecFrame = 240;
}  // namespace

CAudioCodecImpl::CAudioCodecImpl(const STLbCodecDescription* description, uint8_t encoder, ILbStream* output)
    : m_pDescription(description), m_bEncoder(encoder != 0 ? 1 : 0), m_pOutput(output), m_bNotActivated(true),
      m_pEncState(nullptr), m_pDecState(nullptr), m_nFrameLength(0), m_pInput(nullptr), m_nInputFill(0),
      m_nInputSize(0) {
    // Held for the codec's whole lifetime; the destructor drops this reference.
    if (m_pOutput != nullptr) m_pOutput->Reference();
}

CAudioCodecImpl::~CAudioCodecImpl() {
    Deactivate();
    if (m_pOutput != nullptr) m_pOutput->Unreference();
}

int32_t CAudioCodecImpl::Activate() {
    // Activation runs once; a second call fails without touching the existing state.
    if (!m_bNotActivated || m_pDescription == nullptr) return kFailed;
    if (m_bEncoder) {
        if (!m_pDescription->known) return kFailed;
        m_pEncState = vpkNewEncState();
        if (m_pEncState == nullptr) return kNoResources;
        // The library gives the frame length in samples, -1 for a codec it cannot code, and 0 for
        // a codec that takes any count.
        int32_t frame = vpkEncStateSetCodec(m_pEncState, m_pDescription->number);
        if (frame == -1) {
            vpkDeleteEncState(m_pEncState);
            m_pEncState = nullptr;
            return kFailed;
        }
        m_nFrameLength = frame != 0 ? frame : kSampleCodecFrame;
        m_pInput = new (std::nothrow) uint8_t[kInitialInputSize];
        // The encoder state stays allocated on this path; Deactivate, which the factory calls on
        // failure, frees it.
        if (m_pInput == nullptr) return kNoResources;
        m_nInputSize = kInitialInputSize;
    } else {
        m_pDecState = vpkNewDecState();
        if (m_pDecState == nullptr) return kNoResources;
        // Single packets decode by the state's codec; voice packets carry their own.
        if (m_pDescription->known) vpkEncStateSetCodec(m_pDecState, m_pDescription->number);
    }
    m_bNotActivated = false;
    return 0;
}

void CAudioCodecImpl::Deactivate() {
    vpkDeleteEncState(m_pEncState);
    m_pEncState = nullptr;
    vpkDeleteDecState(m_pDecState);
    m_pDecState = nullptr;
    delete[] m_pInput;
    m_pInput = nullptr;
    m_nInputFill = 0;
    m_nInputSize = 0;
}

// Nothing can be read back: all results go only to the output stream.
bool CAudioCodecImpl::Read(void*, uint32_t, uint32_t* count) {
    if (count != nullptr) *count = 0;
    return true;
}

bool CAudioCodecImpl::Write(const void* data, uint32_t size, uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (m_bNotActivated || m_pOutput == nullptr || data == nullptr || size == 0) return false;
    bool ok = m_bEncoder ? WriteEncoder(static_cast<const uint8_t*>(data), size)
                         : WriteDecoder(static_cast<const uint8_t*>(data), size);
    // The whole input counts as taken on success, even when part of it is only buffered as a
    // partial frame.
    if (ok && count != nullptr) *count = size;
    return ok;
}

bool CAudioCodecImpl::EncodeFrame(const int16_t* frame) {
    // Room for the frame at two bytes per sample plus 8; for 240 samples that is 488 bytes, of
    // which the coder may fill all but VPK_HEADER_SIZE.
    std::vector<uint8_t> packet(static_cast<size_t>(m_nFrameLength) * 2 + 8);
    int32_t capacity = static_cast<int32_t>(packet.size()) - VPK_HEADER_SIZE;
    int32_t length = vpkPacketEncode(packet.data(), m_nFrameLength, frame, capacity, nullptr, m_pEncState);
    if (length <= 0) return false;
    uint32_t written = 0;
    // A short write by the output stream counts as failure.
    return m_pOutput->Write(packet.data(), static_cast<uint32_t>(length), &written) &&
           written == static_cast<uint32_t>(length);
}

bool CAudioCodecImpl::WriteEncoder(const uint8_t* data, uint32_t size) {
    if (m_pEncState == nullptr) return false;
    // The buffer doubles until the new bytes fit: with 2048 bytes, 2000 filled and 300 arriving,
    // it becomes 4096.
    if (m_nInputFill + size > m_nInputSize) {
        uint32_t grown = m_nInputSize;
        while (grown < m_nInputFill + size) grown *= 2;
        auto* larger = new (std::nothrow) uint8_t[grown];
        if (larger == nullptr) return false;
        std::memcpy(larger, m_pInput, m_nInputFill);
        delete[] m_pInput;
        m_pInput = larger;
        m_nInputSize = grown;
    }
    std::memcpy(m_pInput + m_nInputFill, data, size);
    m_nInputFill += size;

    const uint32_t frameBytes = static_cast<uint32_t>(m_nFrameLength) * 2;
    std::vector<int16_t> frame(static_cast<size_t>(m_nFrameLength));
    uint32_t used = 0;
    bool ok = true;
    // A frame that fails to encode is still consumed and the loop stops there, keeping later bytes
    // buffered. Example: 160-sample frames take 320 bytes, so 700 buffered bytes give two frames
    // and leave 60.
    while (ok && m_nInputFill - used >= frameBytes) {
        // Copied out: the buffer holds bytes, the coder wants aligned samples.
        std::memcpy(frame.data(), m_pInput + used, frameBytes);
        ok = EncodeFrame(frame.data());
        used += frameBytes;
    }
    // The leftover bytes move to the front, where the next Write or Flush picks them up.
    std::memmove(m_pInput, m_pInput + used, m_nInputFill - used);
    m_nInputFill -= used;
    return ok;
}

bool CAudioCodecImpl::WriteDecoder(const uint8_t* data, uint32_t size) {
    if (m_pDecState == nullptr || size > 0xFFFF) return false;
    std::vector<uint8_t> packet(data, data + size);
    // One packet yields at most kDecodeSamples samples; the output then gets count * 2 bytes.
    std::vector<int16_t> samples(kDecodeSamples);
    int32_t count = vpkPacketDecode(packet.data(), static_cast<int32_t>(size), samples.data(), kDecodeSamples, nullptr,
                                    m_pDecState);
    if (count <= 0) return true;  // a dropped or unreadable packet plays nothing
    uint32_t bytes = static_cast<uint32_t>(count) * 2;
    uint32_t written = 0;
    return m_pOutput->Write(samples.data(), bytes, &written) && written == bytes;
}

void CAudioCodecImpl::Flush() {
    if (m_bNotActivated || m_pOutput == nullptr) return;
    if (m_bEncoder && m_pEncState != nullptr && m_nInputFill > 0) {
        // The partial last frame goes out padded with silence.
        std::vector<int16_t> frame(static_cast<size_t>(m_nFrameLength), 0);
        // Only whole samples are copied, so an odd trailing byte is dropped.
        std::memcpy(frame.data(), m_pInput, m_nInputFill & ~1u);
        // Its result is ignored; the buffer is emptied either way.
        EncodeFrame(frame.data());
        m_nInputFill = 0;
    }
    // For a decoder, or an encoder with nothing pending, this is all Flush does.
    m_pOutput->Flush();
}

int32_t CAudioCodecImpl::SinglePacketEncode(const int16_t* samples, int32_t count, uint8_t* out, int32_t capacity) {
    // Codes straight into `out` with the encoder state, bypassing the input buffer and the output
    // stream; a decoder object passes its null encoder state.
    return LbSinglePacketEncode(out, count, samples, capacity, nullptr, m_pEncState);
}

// `reset` goes to the library as 1 or 0; the decoder state keeps any codec set at activation.
int32_t CAudioCodecImpl::SinglePacketDecode(bool reset, const uint8_t* payload, int32_t length, int16_t* out,
                                            int32_t capacity) {
    // Without a key the payload is only read.
    return LbSinglePacketDecode(reset ? 1 : 0, const_cast<uint8_t*>(payload), length, out, capacity, nullptr,
                                m_pDecState);
}

ILbAudioCodec* LbCreateAudioCodec(const STLbCodecDescription* description, uint8_t encoder, ILbStream* output) {
    auto* codec = new (std::nothrow) CAudioCodecImpl(description, encoder, output);
    if (codec == nullptr) return nullptr;
    // A failed Activate may leave a state or buffer behind, so Deactivate frees them before
    // Release drops the only reference.
    if (codec->Activate() != 0) {
        codec->Deactivate();
        codec->Release();
        return nullptr;
    }
    return codec;
}
