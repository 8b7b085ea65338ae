#pragma once
// 16-bit mono PCM WAV files: whole-file read, and a writer that appends and fixes the sizes
// at close.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vplat::audio {

// Parses RIFF/WAVE bytes holding 16-bit mono PCM; false (outputs untouched) for anything else.
bool ParseWav(const uint8_t* data, size_t size, std::vector<int16_t>* samples, uint32_t* rate);
// Reads a RIFF/WAVE file holding 16-bit mono PCM; false (outputs untouched) for anything else.
bool ReadWavFile(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate);

class CWavWriter {
public:
    CWavWriter() = default;
    ~CWavWriter() { Close(); }
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // Creates (truncates) the file with an empty data chunk; false when it cannot.
    bool Open(const std::string& path, uint32_t rate);
    // Appends samples; until Close the header's sizes read "to the end of the file", so a
    // reader mid-run (or after a crash) sees a valid file holding every sample appended.
    bool Append(const int16_t* samples, size_t count);
    // Puts the real sizes in the header (not on a pipe, which keeps the streaming ones) and
    // closes the file. The header is written only here and at Open: an append never seeks.
    void Close();

private:
    // Writes the header at the current position (the start of the file).
    void WriteHeader(bool final = false);

    FILE* m_file = nullptr;
    uint32_t m_nRate = 0;
    uint64_t m_nDataBytes = 0;
};

}  // namespace vplat::audio
