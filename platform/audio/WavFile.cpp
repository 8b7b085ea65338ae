#include "platform/audio/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cstring>

namespace vplat::audio {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Larger sound files are not something a softphone plays or records in one go.
constexpr long kMaxWavBytes = 256L * 1024 * 1024;
constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;

bool WriteAll(int fd, const void* data, size_t bytes) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, at, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, std::vector<int16_t>* samples, uint32_t* rate) {
    if (data == nullptr || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    uint32_t fileRate = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t* chunk = data + pos;
        const size_t length = Le32(chunk + 4);
        const size_t body = pos + 8;
        const size_t avail = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || length > avail) return false;
            const uint8_t* fmt = data + body;
            if (Le16(fmt) != 1 || Le16(fmt + 2) != 1 || Le16(fmt + 14) != 16) return false;
            fileRate = Le32(fmt + 4);
            if (fileRate == 0) return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            // A writer that stopped early leaves a data size past the end: take what is there.
            const size_t usable = (length < avail ? length : avail) / 2;
            samples->resize(usable);
            for (size_t i = 0; i < usable; ++i) (*samples)[i] = static_cast<int16_t>(Le16(data + body + 2 * i));
            *rate = fileRate;
            return true;
        }
        if (length > avail) return false;
        pos = body + length + (length & 1);
    }
    return false;
}

bool ReadWavFile(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 12 && size <= kMaxWavBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    return ok && ParseWav(bytes.data(), bytes.size(), samples, rate);
}

bool CWavWriter::Open(const std::string& path, uint32_t rate) {
    Close();
    // What the speaker played is the call's audio: readable by the user only, as the log is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A recording left by an earlier run is narrowed too (not a device such as /dev/null).
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    m_file = ::fdopen(fd, "wb");
    if (m_file == nullptr) {
        ::close(fd);
        return false;
    }
    m_nRate = rate;
    m_nDataBytes = 0;
    WriteHeader();
    // On disk at once: a reader before the first append sees a valid empty file.
    return std::fflush(m_file) == 0 && std::ferror(m_file) == 0;
}

void CWavWriter::WriteHeader(bool final) {
    uint8_t h[44];
    // While the file is written its sizes say "to the end of the file" (the streaming
    // convention), so a reader mid-run takes everything written so far without the header
    // being rewritten on every append; Close puts in the real sizes.
    const uint32_t data = final ? static_cast<uint32_t>(m_nDataBytes) : kSizeUnknown;
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, final ? 36 + data : kSizeUnknown);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, 1);
    Put32(h + 24, m_nRate);
    Put32(h + 28, m_nRate * 2);
    Put16(h + 32, 2);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, data);
    std::fwrite(h, 1, sizeof h, m_file);
}

bool CWavWriter::Append(const int16_t* samples, size_t count) {
    if (m_file == nullptr) return false;
    if (count == 0) return true;  // nothing to write (and an empty buffer may have no address)
    // Straight to the descriptor, one write per append: a reader mid-run sees every sample
    // handed over so far, and the bytes are not copied through the stream's buffer first.
    bool ok = std::fflush(m_file) == 0;
    if constexpr (std::endian::native == std::endian::little) {
        ok = ok && WriteAll(fileno(m_file), samples, count * 2);
    } else {
        uint8_t out[512];
        for (size_t done = 0; done < count && ok;) {
            const size_t n = std::min(count - done, sizeof out / 2);
            for (size_t i = 0; i < n; ++i) Put16(out + 2 * i, static_cast<uint16_t>(samples[done + i]));
            ok = WriteAll(fileno(m_file), out, n * 2);
            done += n;
        }
    }
    m_nDataBytes += count * 2;
    return ok;
}

void CWavWriter::Close() {
    if (m_file == nullptr) return;
    // A pipe cannot go back to its header: what it carried is already a whole streaming WAV,
    // and a second header would land after the samples as 22 samples of noise.
    if (std::fseek(m_file, 0, SEEK_SET) == 0) WriteHeader(true);
    std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace vplat::audio
