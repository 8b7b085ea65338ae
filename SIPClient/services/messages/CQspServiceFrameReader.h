#pragma once
// The receive side of a service connection (relay and audio-message clients): finds one
// frame at the front of the unread stream bytes, opens its payload (deciphering it when
// the header says so, checking the magic number) and reads a message from its fields.
// Pure: no socket, thread or setting; the clients feed it their socket buffer's bytes.
//
// Frame: message id (32 bits, bit 31 set when enciphered), L = the byte count after these
// 8 header bytes (32 bits), then L bytes: magic 0xDA1F7AD1, sequence number and fields, or
// for an enciphered frame method, plain length and cipher text (base library's marshal
// container). L is at most 102400: a header announcing more, or fewer than the 8 bytes any
// payload starts with, can never become a valid frame, so the connection is dropped at once
// instead of waiting for bytes that the receive buffer could not hold.
//
// Use, per frame:
//   switch (reader.Parse(buffer.GetReceiveData(), buffer.GetReceiveLength())) {
//   case eIncomplete: wait for more bytes;   case eDrop: drop the connection;
//   case eFrame: OpenPayload(key) (else drop), check GetSequence against the tracker,
//     create the message of GetMessageID, ReadMessage(message) (else drop), handle it,
//     ConsumeReceived(GetFrameLength()).
//   }
// The parsed frame points into the caller's bytes: they must stay put until ReadMessage.
#include <cstdint>

#include "Lb/LbUtils/CLbMarshal.h"

enum : uint32_t {
    QSP_SERVICE_FRAME_HEADER = 8,
    // Largest L, the bytes after the header.
    QSP_SERVICE_MAX_FRAME_BODY = 102400,
    QSP_SERVICE_MAX_FRAME = QSP_SERVICE_FRAME_HEADER + QSP_SERVICE_MAX_FRAME_BODY,
    // The most the connection server hands over in one OnDataArrived (its own receive limit).
    QSP_SERVICE_LARGEST_ARRIVAL = 92160,
    // Receive limit of a client's socket buffer. Frames are taken out after every arrival,
    // so what waits is at most one unfinished frame; the next arrival must fit behind it.
    QSP_SERVICE_RECEIVE_LIMIT = QSP_SERVICE_MAX_FRAME - 1 + QSP_SERVICE_LARGEST_ARRIVAL,
    QSP_SERVICE_SEND_LIMIT = 500000,
    // The most handed to the connection server in one write.
    QSP_SERVICE_SEND_CHUNK = 30720,
};

class CQspServiceFrameReader {
public:
    enum EResult {
        eIncomplete,  // no whole frame yet: wait for more bytes
        eFrame,       // a whole frame is at the front
        eDrop,        // the stream can never yield a valid frame: drop the connection
    };

    CQspServiceFrameReader() = default;
    CQspServiceFrameReader(const CQspServiceFrameReader&) = delete;
    CQspServiceFrameReader& operator=(const CQspServiceFrameReader&) = delete;
    ~CQspServiceFrameReader();

    // Looks at the `count` unread bytes at `data`. Forgets the frame parsed before.
    EResult Parse(const uint8_t* data, uint32_t count);

    // After eFrame: the id without bit 31, whether it was set, and the whole frame's
    // length (header included), which is what to consume.
    uint32_t GetMessageID() const { return m_dwMessageID; }
    bool IsEnciphered() const { return m_bEnciphered; }
    uint32_t GetFrameLength() const { return m_dwFrameLength; }

    // The plain payload: an enciphered frame is deciphered with `keyText`. Then the magic
    // number is checked and the sequence number taken. False (with a reason) on failure.
    bool OpenPayload(const char* keyText);
    uint32_t GetSequence() const { return m_dwSequence; }

    // Clears `message` and reads it from the payload's fields (after OpenPayload). False
    // when the fields do not fit: the message keeps its cleared values.
    bool ReadMessage(ILbMarshal* message);

    // Why the last step failed, for the diagnostics; empty after success.
    const char* GetReason() const { return m_pszReason; }

private:
    void Reset();
    bool Fail(const char* reason);

    const uint8_t* m_pBody = nullptr;  // the L bytes after the header, in the caller's buffer
    uint32_t m_dwBodyLength = 0;
    uint32_t m_dwMessageID = 0;
    uint32_t m_dwFrameLength = 0;
    bool m_bEnciphered = false;
    bool m_bParsed = false;
    uint8_t* m_pDeciphered = nullptr;  // owned plain payload of an enciphered frame
    const uint8_t* m_pFields = nullptr;
    uint32_t m_dwFieldsLength = 0;
    uint32_t m_dwSequence = 0;
    const char* m_pszReason = "";
};
