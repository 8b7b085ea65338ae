#pragma once
// One sound device as the audio manager uses it: the "call" device (input and output) or the
// "ring" device (a second output). Opens from the device settings at the best rate each side
// takes, keeps the headers it has queued in write order, frees done headers a while after the
// driver gave them back, and on any failure lets everything go and tells its host, whose retry
// rule opens it again later. The pumps (CQspCapturePipeline, CQspPlaybackPump) work on its
// queues and converters; they are public for them and for inspection.
//
// The host decides whether an open may go ahead (timers, peers, closing) and hears of every
// open, failure and close. Used on the manager's thread only.
#include <cstdint>
#include <vector>

#include "Lb/LbCodec/ILbAgc.h"
#include "SIPClient/media/audio/CQspToneTables.h"
#include "SIPClient/media/audio/io/CQspRateConverter.h"
#include "SIPClient/media/audio/io/QspAudioSettings.h"
#include "platform/audio/EchoCanceller.h"
#include "platform/audio/WaveDevices.h"

class CQspAudioDevice;

class IQspAudioDeviceHost {
public:
    virtual uint64_t Now() const = 0;
    // The wave functions; null until the host chose them (AllowOpen does before it says yes).
    virtual vplat::audio::CWaveDevices* WaveDevices() const = 0;
    // Once the device ids are read: false stops the open (the host reports why where it must).
    virtual bool AllowOpen(CQspAudioDevice& device) = 0;
    virtual void OnDeviceOpened(CQspAudioDevice& device) = 0;
    virtual void OnDeviceFailed(CQspAudioDevice& device, vplat::audio::MMRESULT result) = 0;
    // After the device let its buffers and handles go.
    virtual void OnDeviceClosed(CQspAudioDevice& device) = 0;

protected:
    ~IQspAudioDeviceHost() = default;
};

class CQspAudioDevice {
public:
    static constexpr uint32_t kDefaultDevice = 0xFFFFFFFFu;  // the mapper
    static constexpr uint32_t kNoDevice = 0xFFFFFFFEu;
    static constexpr uint64_t kReclaimAfterMs = 250;
    // Push-to-talk keeps sending this many blocks less one after the key is let go.
    static constexpr uint32_t kTalkReleaseBlocks = 7;

    struct TBuffer {
        vplat::audio::WAVEHDR header;
        std::vector<int16_t> samples;
        uint64_t doneAt;
    };

    CQspAudioDevice(IQspAudioDeviceHost* host, const TQspAudioSettings* settings, bool ring);
    ~CQspAudioDevice();
    CQspAudioDevice(const CQspAudioDevice&) = delete;
    CQspAudioDevice& operator=(const CQspAudioDevice&) = delete;

    void Open();
    void Close();
    // Done playback headers move to their list with the time they were found; they are freed
    // kReclaimAfterMs later, or at once when `all` (closing). Recorded headers are left to the
    // capture pipeline, which reads and frees them, except when closing.
    void Reclaim(bool all);
    // A failed open, or a device that failed while open: everything is let go and the host
    // hears of it. Always false.
    bool Fail(vplat::audio::MMRESULT result);
    // Queues `count` samples (device rate) for playback and gives them to the echo canceller.
    bool WriteBlock(const int16_t* block, size_t count);
    // A cleared header with no samples (their storage kept), reusing one given back where there
    // is one; null when out of memory. Each frame takes one for capture and one for playback,
    // so the same few circulate instead of being allocated and freed every 20 ms.
    TBuffer* TakeBuffer();
    // A header the device no longer holds (unprepared): kept for the next TakeBuffer, or freed.
    void GiveBack(TBuffer* buffer);
    void LoadAgcSettings();

    bool IsRing() const { return ring; }
    vplat::audio::CWaveDevices* Devices() const { return m_host->WaveDevices(); }
    uint64_t Now() const { return m_host->Now(); }

    bool ring;
    vplat::audio::IAECObject* echoCanceller = nullptr;
    uint64_t captureSamplesFed = 0;
    uint64_t playbackSamplesFed = 0;
    ILbAgc* speakerAgc = nullptr;
    ILbAgc* microphoneAgc = nullptr;
    bool speakerAgcOn = false;
    bool microphoneAgcOn = false;
    const char* outputKey;
    const char* outputOverrideKey;
    const char* inputKey;
    const char* inputOverrideKey;
    uint32_t outputId = kDefaultDevice;
    uint32_t inputId = kDefaultDevice;
    bool open = false;
    vplat::audio::HWAVEOUT output = nullptr;
    std::vector<TBuffer*> playbackQueue;  // in write order
    std::vector<TBuffer*> playedList;
    vplat::audio::HWAVEIN input = nullptr;
    std::vector<TBuffer*> captureQueue;
    std::vector<TBuffer*> capturedList;
    uint64_t openTime = 0;
    bool stopPending = false;
    uint64_t stopTime = 0;
    uint32_t panicFillMs = 0;
    uint64_t lastPanicChange = 0;
    uint64_t lastPumpAt = 0;       // 0: not pumped since the open
    uint64_t queuedAfterPump = 0;  // device samples
    // When the call's own audio last went to the device, and since when the device has been
    // below its panic level (0: never / not below): a late packet may be waited for meanwhile.
    uint64_t lineAudioAt = 0;
    uint64_t belowPanicSince = 0;
    uint32_t talkReleaseCount = 0;
    uint32_t captureMuteSamples = 0;  // capture counts as muted while positive
    TQspToneCounters toneCounters;
    CQspRateConverter outputConverter;
    CQspRateConverter inputConverter;

private:
    static constexpr size_t kSpareBuffers = 16;

    void ReadDeviceIds();
    void CloseHandles();
    void FreeSpares();

    IQspAudioDeviceHost* m_host;
    const TQspAudioSettings* m_settings;
    std::vector<TBuffer*> m_spares;
};
