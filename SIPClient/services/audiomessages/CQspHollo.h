#pragma once
// The audio-message client: keeps a TCP connection to the audio-message server, logs in,
// fetches the play list, downloads the audio files into a local cache (decoded to 16-bit
// samples), hands them to the audio manager and reports how often each was played.
// Runs on its own queue thread; every entry point arrives through the module's proxies.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Lb/LbNet/CLbIpAddress.h"
#include "Lb/LbNet/CLbSocketBuffer.h"
#include "Lb/LbUtils/CLbLifeTime.h"
#include "Lb/LbUtils/CLbNumberOccurranceTracker.h"
#include "Lb/LbUtils/CLbParkingTick.h"
#include "SIPClient/app/interfaces/CLbIgnoringILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbIgnoringIQspHollo.h"
#include "SIPClient/app/interfaces/CLbModuleGlue.h"
#include "SIPClient/app/interfaces/CLbProxyILbConnectionSink.h"
#include "SIPClient/app/interfaces/CLbProxyILbLifeTime.h"
#include "SIPClient/app/interfaces/CLbProxyILbTimerSink.h"
#include "SIPClient/app/interfaces/IQspAudioManager.h"
#include "SIPClient/app/interfaces/IQspSIPUI.h"
#include "SIPClient/services/audiomessages/STPlayListEntry.h"

class CLbConnectionServer;
class CQspMarshalMessage;
class CQspMarshal_Hollo_Version;
class CQspMarshal_Hollo_Disconnect;
class CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin;
class CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry;
class CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData;

enum : uint32_t {
    QSP_HOLLO_TICK_MS = 1900,
    QSP_HOLLO_PING_AFTER_MS = 30000,
    QSP_HOLLO_SILENCE_LIMIT_MS = 45000,
    QSP_HOLLO_RETRY_AFTER_MS = 3600000,
    QSP_HOLLO_DISCONNECT_PAUSE_MS = 5000,
    QSP_HOLLO_DEFAULT_PORT = 13840,
    QSP_HOLLO_PIECE = 50000,
    QSP_HOLLO_PIECE_GSM_IN_CALL = 200,
    QSP_HOLLO_PIECE_ULAW_IN_CALL = 400,
    QSP_HOLLO_IN_CALL_PACE_MS = 2000,
    // A service plays a handful of files; a play list or cache far beyond that is a server
    // filling this machine's memory or disk.
    QSP_HOLLO_MAX_ENTRIES = 256,
    QSP_HOLLO_MAX_CACHE_FILES = QSP_HOLLO_MAX_ENTRIES + 1,  // and a ring tone kept from before
    QSP_HOLLO_MAX_NAME_LENGTH = 256,
    QSP_HOLLO_MAX_TEXT_LENGTH = 4096,
};

// The cache may hold at most this many bytes of decoded samples, and at most a tenth of what its
// volume offers (free space plus the cache itself).
constexpr uint64_t QSP_HOLLO_MAX_CACHE_BYTES = 64ull << 20;
constexpr uint32_t QSP_HOLLO_CACHE_SHARE_DIVISOR = 10;

class CQspHollo : public CLbLifeTime,
                  public ILbTimerSink,
                  public CLbIgnoringILbConnectionSink,
                  public CLbIgnoringIQspHollo {
public:
    // What the module reaches outside itself; tests put their own in. Empty members use the
    // application's: its connection server, the module's own connection-sink proxy, the
    // millisecond clock, the cache folder under the user's cache directory and the free space
    // of its volume.
    struct TEnvironment {
        CLbConnectionServer* connectionServer = nullptr;
        ILbConnectionSink* connectionSink = nullptr;
        std::function<uint64_t()> now;
        CLbString cacheFolder;
        std::function<bool(const char* path, uint64_t* freeBytes)> freeSpace;
    };

    CQspHollo();
    ~CQspHollo() override;

    LB_FORWARD_REFERENCE(CLbLifeTime)

    int32_t Init(uint32_t stage) override;
    int32_t Done(uint32_t stage) override;
    int32_t NotifyTimeEvent(uint32_t id, uint32_t event) override;

    int32_t OnConnection(uint32_t connectionId) override;
    int32_t OnDataArrived(uint32_t connectionId, uint8_t* data, uint32_t length) override;
    int32_t OnPacketArrivedFrom(uint32_t connectionId, CLbIpAddress from, uint8_t* data, uint32_t length) override;
    int32_t OnDataSendReady(uint32_t connectionId) override;
    int32_t OnClose(uint32_t connectionId) override;

    int32_t NotifyReloadSettings() override;
    int32_t NotifyKeepAliveDurationOkay(uint32_t duration) override;
    int32_t NotifyLinesActive(uint32_t active) override;
    int32_t NotifyReportPlayed(GUID fileID, uint32_t begin, uint32_t during, uint32_t end) override;
    int32_t NotifyDisplayTextAd(GUID fileID) override;

    // For tests: the environment and the peers (normally found at stage 1; referenced here).
    void SetEnvironment(TEnvironment environment) { m_Environment = std::move(environment); }
    void SetPeers(IQspAudioManager* audioManager, IQspSIPUI* ui);

    // Inspection for tests and diagnostics.
    uint32_t GetState() const { return m_dwState; }
    uint32_t GetConnectionId() const { return m_dwConnectionId; }
    uint64_t GetDisconnectTime() const { return m_qwDisconnectTime; }
    uint64_t GetLastReceiveTime() const { return m_qwLastReceive; }
    const CLbIpAddress& GetServerAddress() const { return m_ServerAddress; }
    const std::vector<std::unique_ptr<STPlayListEntry>>& GetPlayList() const { return m_PlayList; }
    CLbString GetCacheFolder() const;

private:
    void RunTick();
    void ParkTickIfQuiet();
    LB_MODULE_INTERFACE(ILbLifeTime, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbTimerSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(ILbConnectionSink, GetRegisterListHead(), nullptr)
    LB_MODULE_INTERFACE(IQspHollo, GetRegisterListHead(), kModuleGUIDText_CQspHollo)

    uint64_t Now() const;
    CLbConnectionServer* ConnectionServer() const;

    void ReloadSettingsAndConnect();
    void DropOrConnect();
    void SendMessage(CQspMarshalMessage* message);
    void ProcessReceived();
    bool Dispatch(uint32_t messageID, CQspMarshalMessage* message);

    void OnVersion(CQspMarshal_Hollo_Version* message);
    void OnReady();
    void OnDisconnect(CQspMarshal_Hollo_Disconnect* message);
    void OnPlayListBegin(CQspMarshal_Hollo_ServerToClient_NotifyPlayListBegin* message);
    void OnPlayListEntry(CQspMarshal_Hollo_ServerToClient_NotifyPlayListEntry* message);
    void OnPlayListEnd();
    void OnVOXFileData(CQspMarshal_Hollo_ServerToClient_NotifyVOXFileData* message);

    void RequestNextFileData();
    // Makes the cache folder (with the folders above it) and checks that the head entry's
    // decoded file fits beside what the cache holds: the count and byte caps and the share of
    // the free space, besides thirty times the encoded size free.
    bool CacheHasRoomFor(const STPlayListEntry& entry);
    void ScanCache(bool deleteFiles);
    void AnnounceFile(const STPlayListEntry& entry);
    void SendPlayReports();
    void MoveToTail(size_t index);
    STPlayListEntry* FindEntry(const GUID& fileID, size_t* index = nullptr) const;

    TEnvironment m_Environment;
    IQspAudioManager* m_pAudioManager = nullptr;
    IQspSIPUI* m_pSIPUI = nullptr;
    // Not connected and no retry or drop pending, the tick has nothing to do: it stops, with a
    // one-shot for a pending reconnect, until work reaches this module's thread.
    CLbParkingTick m_tick{QSP_HOLLO_TICK_MS};  // stopped while there is no server to talk to
    bool m_bStopping = false;
    CLbString m_cServerHost;
    CLbIpAddressList m_ServerAddresses;
    bool m_bUseService = false;
    uint32_t m_dwState = 0;
    CLbIpAddress m_ServerAddress;
    uint32_t m_dwConnectionId = 0;
    CLbSocketBuffer m_SocketBuffer;
    uint8_t m_byServerProtocolMajor = 0;
    uint8_t m_byServerProtocolMinor = 0;
    uint64_t m_qwLastSend = 0;
    uint64_t m_qwLastReceive = 0;
    uint32_t m_dwSendSequence = 1;
    uint32_t m_dwServerIndex = 0;
    CLbNumberOccurranceTracker m_ReceivedSequences;
    bool m_bPlayListComplete = false;
    uint32_t m_dwKeepAliveSufficient = 0;
    uint32_t m_dwLinesActive = 0;
    uint64_t m_qwLastTrickleRequest = 0;
    uint32_t m_dwPlayParameters[4] = {};
    // Play order; a handful of files, so a vector searched by id serves as the map.
    std::vector<std::unique_ptr<STPlayListEntry>> m_PlayList;
    uint64_t m_qwDisconnectTime = 0;
    // A server Disconnect with the top bit set asks for a pause before the drop; the tick
    // drops once this time has passed instead of blocking the thread. 0 when none.
    uint64_t m_qwDelayedDropTime = 0;
    bool m_bDropping = false;
};
