#pragma once
// A device and its host on the test thread: clocked devices on a virtual clock (a capture file
// when the test writes one, a playback file when it names one), the settings the device and pumps read, and a codec manager that
// keeps what it is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Lb/LbUtils/CLbReference.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "SIPClient/app/SettingsFixture.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspCodecManager.h"
#include "SIPClient/media/audio/io/CQspAudioDevice.h"
#include "platform/audio/ClockedWaveBackend.h"
#include "platform/audio/WavFile.h"

namespace vtest {

class FakeDeviceHost : public IQspAudioDeviceHost {
public:
    uint64_t Now() const override { return now; }
    vplat::audio::CWaveDevices* WaveDevices() const override { return devices.get(); }
    bool AllowOpen(CQspAudioDevice&) override {
        ++asked;
        return allow;
    }
    void OnDeviceOpened(CQspAudioDevice&) override { ++opened; }
    void OnDeviceFailed(CQspAudioDevice&, vplat::audio::MMRESULT result) override { failures.push_back(result); }
    void OnDeviceClosed(CQspAudioDevice&) override { ++closed; }

    uint64_t now = 100000;
    bool allow = true;
    int asked = 0;
    int opened = 0;
    int closed = 0;
    std::vector<vplat::audio::MMRESULT> failures;
    std::unique_ptr<vplat::audio::CWaveDevices> devices;
};

// Keeps what it is sent, per line, in order.
class RecordingCodec : public CLbReference, public CLbIgnoringIQspCodecManager {
public:
    LB_FORWARD_REFERENCE(CLbReference)
    struct TSent {
        uint32_t line;
        std::vector<int16_t> samples;
        uint32_t untransmitted;
    };
    int32_t Encode(uint32_t line, uint8_t* data, uint32_t count, uint32_t untransmitted) override {
        auto* samples = reinterpret_cast<int16_t*>(data);
        sent.push_back({line, std::vector<int16_t>(samples, samples + count), untransmitted});
        LbHeapFree(&samples);
        return 0;
    }
    int32_t SilenceStarted(uint32_t line) override {
        silences.push_back(line);
        return 0;
    }
    // Every sample sent to `line`, joined.
    std::vector<int16_t> Joined(uint32_t line) const {
        std::vector<int16_t> all;
        for (const TSent& s : sent)
            if (s.line == line) all.insert(all.end(), s.samples.begin(), s.samples.end());
        return all;
    }
    std::vector<TSent> sent;
    std::vector<uint32_t> silences;
};

class AudioIoFixture : public SettingsFixture {
protected:
    void TearDown() override {
        m_device.reset();
        SettingsFixture::TearDown();
    }

    // The host's devices: a capture file of `capture` at `rate` when given, else silence.
    void MakeDevices(const std::vector<int16_t>& capture = {}, uint32_t rate = 8000, uint32_t inputs = 1) {
        vplat::audio::TClockedWaveConfig config;
        config.clockMs = [this] { return m_host.now; };
        config.inputDevices = inputs;
        config.playbackFile = m_playbackFile;
        if (!capture.empty()) {
            config.captureFile = m_dir + "/capture.wav";
            vplat::audio::CWavWriter writer;
            ASSERT_TRUE(writer.Open(config.captureFile, rate));
            ASSERT_TRUE(writer.Append(capture.data(), capture.size()));
            writer.Close();
        }
        auto backend = vplat::audio::CreateClockedWaveBackend(config);
        ASSERT_TRUE(backend);
        m_host.devices = std::make_unique<vplat::audio::CWaveDevices>(std::move(backend));
        m_device = std::make_unique<CQspAudioDevice>(&m_host, &m_settings, false);
    }

    TQspAudioSettings m_settings;
    std::string m_playbackFile;  // set before MakeDevices: what the speaker plays is written there
    FakeDeviceHost m_host;
    std::unique_ptr<CQspAudioDevice> m_device;
};

}  // namespace vtest
