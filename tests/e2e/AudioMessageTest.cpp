// The audio-message service through the real program: an audio-message server of the test's own
// on loopback hands the phone a play list with one call-begin message; the phone, started on a
// fresh profile, makes its cache folder and downloads the file; a call then plays the message
// into the speaker (WAV-file sound devices) before it goes ahead, the message's text ad shows in
// the message window (on a private X server: headless, the message window shows nothing), and
// the play is reported back to the server.
// GoogleTest first: Xlib defines macros (Bool, None) that its names would otherwise meet.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lb/LbCodec/LbG711/LbG711.h"
#include "SIPClient/services/messages/CQspServiceFrameReader.h"
#include "SIPClient/services/messages/QspHolloMessages.h"
#include "e2e/PhoneProcess.h"
#include "e2e/PhoneWindow.h"
#include "platform/gui/gfx/PngWriter.h"
#include "support/AudioCompare.h"
#include "support/AudioFixture.h"
#include "support/XvfbSession.h"

namespace {

using namespace std::chrono_literals;

constexpr double kAdHz = 1500.0;
constexpr uint32_t kAdSamples = 8000;  // one second
const GUID kAdId{0xADADAD01, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kAdGroup{0xADADAD02, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// The audio-message server: logs every client in, hands it the play list, serves the file and
// keeps the play reports it is sent. One connection at a time, on its own thread.
class AudioMessageServer {
public:
    explicit AudioMessageServer(std::vector<uint8_t> file) : m_file(std::move(file)) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t n = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~AudioMessageServer() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    int Logins() const { return m_logins; }
    int FileRequests() const { return m_fileRequests; }
    // Plays reported at call begin, in all reports so far.
    uint32_t BeginPlaysReported() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_beginPlays;
    }

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            Serve(fd);
            close(fd);
        }
    }
    void Send(int fd, CQspMarshalMessage& message) {
        uint8_t* frame = nullptr;
        uint32_t length = 0;
        if (!LbMarshalEncode(&message, &frame, &length, ++m_sequence, 0, nullptr)) return;
        for (uint32_t done = 0; done < length;) {
            const ssize_t n = send(fd, frame + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<uint32_t>(n);
        }
        delete[] frame;
    }
    void Serve(int fd) {
        m_sequence = 1;
        std::string in;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            in.append(buffer, static_cast<size_t>(got));
            for (;;) {
                CQspServiceFrameReader reader;
                if (reader.Parse(reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size())) !=
                    CQspServiceFrameReader::eFrame)
                    break;
                CQspMarshalMessage* message = QspCreateHolloMessage(reader.GetMessageID());
                const bool read = message != nullptr && reader.OpenPayload(nullptr) && reader.ReadMessage(message);
                const uint32_t id = reader.GetMessageID();
                in.erase(0, reader.GetFrameLength());
                if (read) Handle(fd, id, message);
                if (message != nullptr) message->Release();
                if (id == CQspMarshal_Hollo_Disconnect::kMessageID) return;
            }
        }
    }
    void Handle(int fd, uint32_t id, CQspMarshalMessage* message) {
        switch (id) {
        case CQspMarshal_Hollo_ClientToServer_Hello::kMessageID: {
            ++m_logins;
            CQspMarshal_Hollo_Version version;
            version.Clear();
            version.m_byProtocolMajor = 1;
            Send(fd, version);
            CQspMarshal_Hollo_ServerToClient_Ready ready;
            ready.Clear();
            Send(fd, ready);
            break;
        }
        case CQspMarshal_Hollo_ClientToServer_RequestPlayList::kMessageID: {
            CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin begin;
            begin.Clear();
            begin.m_dwPlayBeginAdEveryNCalls = 1;  // every call
            Send(fd, begin);
            CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry entry;
            entry.Clear();
            entry.m_tFileID = kAdId;
            entry.m_tFileGroupID = kAdGroup;
            entry.m_cFriendlyName = "Spring offer";
            entry.m_dwFileType = 1;
            entry.m_dwFileFormat = 0;  // G.711 u-law
            entry.m_dwFileSizeInBytes = static_cast<uint32_t>(m_file.size());
            entry.m_dwWeight = 1;
            entry.m_dwPlaysRemainingBegin = 5;
            entry.m_cMessageText = "Spring offer: call 555 now";
            entry.m_cMessageURL = "http://127.0.0.1:9/offer";
            entry.m_dwMessageDisplayTimeInSeconds = 60;
            Send(fd, entry);
            CQspMarshal_Hollo_ServerToClient_NotifyPlayListEnd end;
            end.Clear();
            Send(fd, end);
            break;
        }
        case CQspMarshal_Hollo_ClientToServer_RequestVOXFileData::kMessageID: {
            ++m_fileRequests;
            const auto* request = static_cast<CQspMarshal_Hollo_ClientToServer_RequestVOXFileData*>(message);
            const uint64_t offset = request->m_dwDataOffsetInFile;
            const uint64_t count = std::min<uint64_t>(request->m_dwBytesRequested,
                                                      m_file.size() - std::min<uint64_t>(offset, m_file.size()));
            CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData data;
            data.Clear();
            data.m_tRequestID = request->m_tRequestID;
            data.m_pBlob.Assign(m_file.data() + offset, static_cast<uint32_t>(count));
            Send(fd, data);
            break;
        }
        case CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile::kMessageID: {
            const auto* report = static_cast<CQspMarshal_Hollo_ClientToServer_RequestReportPlayedFile*>(message);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (report->m_tFileID == kAdId && report->m_tGroupID == kAdGroup)
                m_beginPlays += report->m_dwSuccessfulPlaysBegin;
            break;
        }
        default:
            break;
        }
    }

    std::vector<uint8_t> m_file;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_logins{0};
    std::atomic<int> m_fileRequests{0};
    mutable std::mutex m_mutex;
    uint32_t m_beginPlays = 0;
    uint32_t m_sequence = 1;
};

// A viewable top-level window of exactly this size other than `except`; 0 when none.
Window FindWindowOfSize(Display* dpy, int width, int height, Window except) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes a;
        if (children[i] != except && XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
            a.width == width && a.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

class E2EAudioMessage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vtest::XvfbInstalled()) GTEST_SKIP() << vtest::kXvfbMissing;
        ASSERT_TRUE(m_xvfb.Start(800, 600)) << m_xvfb.Error();
        m_dpy = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override {
        m_phone.Stop();
        if (m_dpy != nullptr) XCloseDisplay(m_dpy);
    }

    vtest::TempDir m_dir;
    vtest::XvfbSession m_xvfb;
    Display* m_dpy = nullptr;
    vtest::PhoneProcess m_phone;
    vtest::BuiltInSkin m_skin;
};

}  // namespace

TEST_F(E2EAudioMessage, CallBeginMessageDownloadsPlaysShowsItsTextAndIsReported) {
    std::vector<int16_t> tone(kAdSamples);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * kAdHz * static_cast<double>(i) / 8000.0));
    std::vector<uint8_t> ulaw(tone.size());
    LbLinearToULawBuffer(tone.data(), ulaw.data(), static_cast<int32_t>(tone.size()));
    AudioMessageServer server(ulaw);

    // A fresh profile: the cache folder and the folders above it do not exist yet.
    const std::string cacheHome = m_dir.File("cache-home");
    const std::string cacheFile = cacheHome + "/vantro/Hollo Cache/" + std::string(CLbString(kAdId).GetUTF8()) + ".vox";
    vtest::PhoneProcess::Options o;
    o.user = "alice";
    o.password = "unused";
    // Nobody answers there: the call never connects, and no connected message follows it.
    o.registrar = "127.0.0.1:" + std::to_string(vtest::FreePort(true));
    o.shouldRegister = false;
    o.headless = false;
    o.numbers = {{"hollo:UseHollo", 1}, {"settings:Bandwidth", 20}};
    o.texts = {{"hollo:HolloHost", "127.0.0.1:" + std::to_string(server.Port())}};
    o.environment = {m_xvfb.Environment(), "XDG_CACHE_HOME=" + cacheHome};
    ASSERT_TRUE(m_phone.Start(o));
    Window main = 0;
    ASSERT_TRUE(vtest::WaitFor([&] { return (main = vtest::FindTopLevel(m_dpy, "Dialbeck Vantro")) != 0; }, 60s))
        << m_phone.Log();

    // Downloaded into the cache as samples: two bytes for each byte of u-law.
    ASSERT_TRUE(vtest::WaitFor(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(cacheFile, error) == 2 * ulaw.size() && !error;
        },
        30s))
        << m_phone.Log();
    EXPECT_GE(server.FileRequests(), 1);
    // Every file present, the client says goodbye until the next hour; the call's report brings
    // it back.
    const int loginsBeforeCall = server.Logins();

    EXPECT_EQ(m_phone.StartAgain({"201"}), 255) << m_phone.Log();
    ASSERT_TRUE(vtest::WaitFor([&] { return server.BeginPlaysReported() >= 1; }, vtest::kScreenReaction))
        << m_phone.Log();
    EXPECT_EQ(server.BeginPlaysReported(), 1u);
    EXPECT_GT(server.Logins(), loginsBeforeCall);

    // The text ad in the message window.
    const TQspSettingRect rect = m_skin.Rect("message_window");
    Window messages = 0;
    ASSERT_TRUE(
        vtest::WaitFor([&] { return (messages = FindWindowOfSize(m_dpy, rect.width, rect.height, main)) != 0; }, 30s))
        << m_phone.Log();
    std::unique_ptr<vplat::Bitmap> shown;
    const uint32_t textColour = m_skin.Colour("message_window_message_area");
    size_t textPixels = 0;
    const bool written = vtest::WaitFor(
        [&] {
            shown = vtest::Capture(m_dpy, messages);
            textPixels = shown ? vtest::CountPixels(*shown, textColour) : 0;
            return textPixels > 50;
        },
        20s);
    if (shown) vplat::WritePng(*shown, vtest::PictureDir() + "/audio-message-text-ad.png");
    ASSERT_TRUE(written) << textPixels << " pixels of the text colour\n" << m_phone.Log();

    // The message reached the speaker (the file grows as the device plays).
    vtest::WavAudio heard;
    EXPECT_TRUE(vtest::WaitFor(
        [&] {
            return vtest::ReadWav(m_phone.PlaybackWav(), &heard) &&
                   vtest::BlocksOfTone(heard.samples, kAdHz) >= kAdSamples / 160 - 5;
        },
        20s))
        << heard.samples.size() << " samples played, " << vtest::BlocksOfTone(heard.samples, kAdHz)
        << " blocks of the message";
    EXPECT_EQ(m_phone.Stop(), 0) << m_phone.Log();
}
