// The start-up settings load: INI layers, the local INI file check, registry migration and clean.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <fstream>
#include <optional>
#include <string>

#include "LocalHttpServer.h"
#include "Lb/LbUtils/LbUtilsHelpers.h"
#include "Lb/LbUtils/LbUtilsRegistry.h"
#include "SIPClient/app/CQspHeadlessUIServices.h"
#include "SIPClient/app/CQspSIPClientModule.h"
#include "SIPClient/app/settings/QspResources.h"
#include "SIPClient/app/settings/QspSettings.h"
#include "SettingsFixture.h"

namespace {

// Key under which every value in these tests is read and written in the current-user store, which
// the fixture points at a file in the test folder.
const CLbString kRoot(kQspDefaultRegistryRoot);

class StartupLoad : public SettingsFixture {
protected:
    // Installs a headless UI so message boxes are recorded and answered by the test. It also makes
    // the test folder the module's program directory, where the module looks for the local INI and
    // language files.
    void SetUp() override {
        SettingsFixture::SetUp();
        m_ui.SetQuiet(true);
        QspSetUIServices(&m_ui);
        m_module.SetProgramDirectory(CLbString(m_dir.c_str()));
    }
    void TearDown() override {
        // Removes the UI before the fixture releases the store, the reverse of SetUp.
        QspSetUIServices(nullptr);
        SettingsFixture::TearDown();
    }

    void WriteFile(const std::string& name, const std::string& text) {
        // Binary mode keeps the given line breaks byte for byte.
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
    }
    bool FileExists(const std::string& name) {
        struct stat st;
        return stat((m_dir + "/" + name).c_str(), &st) == 0;
    }
    // The INI layer's value, registry aside.
    std::string Ini(const char* key) {
        const CLbString* value = QspMapFind(m_store.GetIniMap(), CLbString(key));
        return value ? value->GetUTF8() : "<absent>";
    }
    // Writes one "key=value" line per entry in map order, so equal dumps mean equal content and
    // order.
    static std::string Dump(TQspSettingsMap& map) {
        std::string out;
        for (auto* pos = map.GetHeadPosition(); pos != nullptr;) {
            out += TQspSettingsMap::GetKey(pos).GetUTF8();
            out += "=";
            out += map.GetNext(pos).GetUTF8();
            out += "\n";
        }
        return out;
    }
    // Returns nullopt when the read fails, as for a deleted value, so a test can tell an absent
    // value from an empty one.
    static std::optional<std::string> RegString(const char* name) {
        CLbString value;
        if (!LbRegReadString(HKEY_CURRENT_USER, kRoot, CLbString(name), value)) return std::nullopt;
        return std::string(value.GetUTF8());
    }
    static std::optional<uint32_t> RegDword(const char* name) {
        DWORD value = 0;
        if (!LbRegReadDword(HKEY_CURRENT_USER, kRoot, CLbString(name), value)) return std::nullopt;
        return value;
    }
    static void SetRegString(const char* name, const char* value) {
        // ASSERT in a void helper ends only the helper; the calling test carries on after a failed
        // write.
        ASSERT_TRUE(LbRegWriteString(HKEY_CURRENT_USER, kRoot, CLbString(name), CLbString(value)));
    }
    static void SetRegDword(const char* name, uint32_t value) {
        ASSERT_TRUE(LbRegWriteDword(HKEY_CURRENT_USER, kRoot, CLbString(name), value));
    }
    // Path of the local INI file in the program directory, as it appears in the module's messages.
    std::string LocalIniPath() { return m_dir + "/DialbeckVantro.ini"; }

    CQspHeadlessUIServices m_ui;
    CQspSIPClientModule m_module;
};

// A build text is its digits times 100 plus the letter's place in the alphabet, in either case;
// other trailing characters add nothing. Worked: "1105c" gives 1105 × 100 + 3 = 110503, above
// "1105" at 110500 and below "1106" at 110600. The version IDs 10503 and 99926 equal those build
// values modulo 100000.
TEST(BuildNumber, LaterBuildsGiveLargerNumbers) {
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"", 0},           {"0", 0},          {"1023", 102300},  {"1105", 110500}, {"1105a", 110501},
        {"1105c", 110503}, {"1105C", 110503}, {"1105z", 110526}, {"1106", 110600}, {"1105-", 110500},
    };
    for (const Case& c : cases) EXPECT_EQ(QspParseBuildNumber(CLbString(c.text)), c.value) << c.text;
    EXPECT_LT(QspParseBuildNumber(CLbString("1023")), QspParseBuildNumber(CLbString("1105c")));
    EXPECT_LT(QspParseBuildNumber(CLbString("1105z")), QspParseBuildNumber(CLbString("1106")));
    EXPECT_EQ(QspBuildNumberToVersionID(CLbString("1105c")), 10503u);
    EXPECT_EQ(QspBuildNumberToVersionID(CLbString("9999z")), 99926u);
}

TEST_F(StartupLoad, WithoutOtherSourcesTheStoreHoldsExactlyTheBuiltInText) {
    // Stage 0 with no local file, language file, registry value or provisioning address leaves the
    // INI layer equal, entry by entry and in order, to a fresh parse of the built-in text.
    m_module.LoadSettingsStage(0);
    uint32_t size = 0;
    BYTE* builtIn = QspLoadResourceBytes(130, &size);
    ASSERT_NE(builtIn, nullptr);
    TQspSettingsMap expected(true, 3607, 11);
    QspParseIniText(reinterpret_cast<const char*>(builtIn), &expected, true, false);
    LbHeapFree(&builtIn);
    // More than ten entries guards against both maps being empty and comparing equal.
    EXPECT_GT(expected.GetCount(), 10u);
    EXPECT_EQ(Dump(m_store.GetIniMap()), Dump(expected));
    EXPECT_EQ(Ini("general:PrivateBuildNumber"), "1105c");
}

// The layers apply in order: built-in text, local INI, the language file named by the registry,
// then the reply from the provisioning address. The local file pins general:UseVoiceMail, so the
// language file's 0 is held off while the provisioning 5 passes.
TEST_F(StartupLoad, LayersApplyInOrderAndOnlyProvisioningPassesPins) {
    WriteFile("DialbeckVantro.ini",
              "[general]\nWindowTitle=Local\nShouldRegister=0\n[permanent]\ngeneral:UseVoiceMail=1\n");
    WriteFile("language_Test.ini", "[general]\nWindowTitle=Lang\nUseVoiceMail=0\n[ui_messages]\nDialTone=Tono\n");
    SetRegString("language:ini_file", "language_Test.ini");
    LocalHttpServer server;
    server.Set("/prov", {200, "[general]\nUseVoiceMail=5\nShouldRegister=7\n", 0});
    // The provisioning address comes from this registry value, and its $cookies$ is expanded with
    // cookie1 before the request, as the request line below shows.
    SetRegString("message_window_settings:BackupCheckForMessagesURL", server.Url("/prov?a=1$cookies$").c_str());
    QspSetSettingPassword(CLbString("cookies:cookie1"), CLbString("c k"), false);

    m_module.LoadSettingsStage(0);
    EXPECT_EQ(Ini("general:WindowTitle"), "Lang");  // local over built-in, language over local
    EXPECT_EQ(Ini("ui_messages:DialTone"), "Tono");
    EXPECT_EQ(Ini("general:UseVoiceMail"), "5");  // pinned by the local file; provisioning ignores pins
    EXPECT_EQ(Ini("general:ShouldRegister"), "7");
    EXPECT_EQ(Ini("general:PrivateBuildNumber"), "1105c");
    EXPECT_EQ(server.LastRequest().rfind("GET /prov?a=1&cookie1=c%20k HTTP/1.0\r\n", 0), 0u) << server.LastRequest();

    // Loading again starts from the built-in text; without the provisioning reply the pin holds.
    server.Set("/prov", {404, "gone", 0});
    m_module.LoadSettingsStage(0);
    EXPECT_EQ(Ini("general:UseVoiceMail"), "1");
    // ShouldRegister falls back to the local file's 0 once the reply is gone.
    EXPECT_EQ(Ini("general:ShouldRegister"), "0");
}

// language:ini_file is used only as a bare name in the program directory. Slashes or backslashes,
// parent references, "Default" and a missing file all leave DialTone at its built-in value.
TEST_F(StartupLoad, LanguageFileIsReadOnlyByABareName) {
    WriteFile("language_Test.ini", "[ui_messages]\nDialTone=Tono\n");
    mkdir((m_dir + "/sub").c_str(), 0700);
    WriteFile("sub/language_Test.ini", "[ui_messages]\nDialTone=Sub\n");
    // Last component of the test folder, so the "../base/" forms name the very file the bare name
    // finds and only their form is refused.
    std::string base = m_dir.substr(m_dir.rfind('/') + 1);
    struct Case {
        std::string setting;
        const char* dialTone;
    } cases[] = {
        {"language_Test.ini", "Tono"},
        {"Default", nullptr},
        {"sub/language_Test.ini", nullptr},
        {"sub\\language_Test.ini", nullptr},
        {"../" + base + "/language_Test.ini", nullptr},
        {"..\\" + base + "\\language_Test.ini", nullptr},
        {"language_Missing.ini", nullptr},
    };
    m_module.LoadSettingsStage(0);
    const std::string builtIn = Ini("ui_messages:DialTone");
    for (const Case& c : cases) {
        SetRegString("language:ini_file", c.setting.c_str());
        // Captured only to keep refusal messages out of the test log; their text is not checked.
        testing::internal::CaptureStderr();
        m_module.LoadSettingsStage(0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Ini("ui_messages:DialTone"), c.dialTone ? c.dialTone : builtIn) << c.setting;
    }
}

// CheckLocalIniFile compares the local file's PrivateBuildNumber with the built-in one and, on a
// mismatch, asks a Yes/No question. No returns false and keeps the file. Yes deletes the file and
// returns true, and the INI layer then holds the built-in values.
TEST_F(StartupLoad, LocalIniOfAnotherBuildIsRemovedOnlyWhenTheUserSaysYes) {
    const std::string oldIni = "[general]\nPrivateBuildNumber=1023\nWindowTitle=Old\n";
    WriteFile("DialbeckVantro.ini", oldIni);

    // No: the program stops and the file stays.
    EXPECT_FALSE(m_module.CheckLocalIniFile());
    EXPECT_TRUE(FileExists("DialbeckVantro.ini"));
    // One box so far; since no answer was set, the headless UI answered No.
    ASSERT_EQ(m_ui.GetMessageBoxCount(), 1);
    auto question = m_ui.GetLastMessageBox();
    EXPECT_STREQ(question.title.GetUTF8(), "Dialbeck INI file out of date");
    EXPECT_EQ(question.type, QSP_MB_YESNO | QSP_MB_ICONQUESTION);
    EXPECT_EQ(std::string(question.text.GetUTF8()),
              "Your local INI file \"" + LocalIniPath() +
                  "\" is out of date.\r\nPlease remove this file or update to the latest INI file before "
                  "continuing.\r\n\r\nWould you like to have this INI file automatically removed?");

    // Yes: the file goes and the built-in values stand.
    m_ui.SetYesNoAnswer(QSP_IDYES);
    EXPECT_TRUE(m_module.CheckLocalIniFile());
    EXPECT_FALSE(FileExists("DialbeckVantro.ini"));
    EXPECT_EQ(m_ui.GetMessageBoxCount(), 2);
    EXPECT_EQ(Ini("general:PrivateBuildNumber"), "1105c");
    EXPECT_NE(Ini("general:WindowTitle"), "Old");

    // Another layer still carries the old build: removing the file did not help.
    WriteFile("DialbeckVantro.ini", oldIni);
    WriteFile("language_Old.ini", "[general]\nPrivateBuildNumber=1023\n");
    SetRegString("language:ini_file", "language_Old.ini");
    // After Yes the file goes again, but the language file still reports build 1023, so the check
    // fails and shows the "could not remove" error instead of a question.
    EXPECT_FALSE(m_module.CheckLocalIniFile());
    EXPECT_FALSE(FileExists("DialbeckVantro.ini"));
    auto error = m_ui.GetLastMessageBox();
    EXPECT_STREQ(error.title.GetUTF8(), "Dialbeck INI file error");
    EXPECT_EQ(error.type, QSP_MB_OK | QSP_MB_ICONHAND);
    EXPECT_EQ(std::string(error.text.GetUTF8()), "Could not remove INI file \"" + LocalIniPath() + "\".");
}

TEST_F(StartupLoad, OldBuildNumberInTheRegistryDoesNotStopTheStart) {
    // An older build kept its number in the registry, as a number.
    SetRegDword("general:PrivateBuildNumber", 1023);
    // A DWORD build number left in the registry does not count as an out-of-date INI, so no
    // question is asked.
    EXPECT_TRUE(m_module.CheckLocalIniFile());
    EXPECT_EQ(m_ui.GetMessageBoxCount(), 0);
}

// UpgradeRegistry renames RegistrationServer values to ProxyServer, keeping any numeric suffix,
// and copies AudioDeviceID to both the speaker and microphone IDs. It renames the KHz rates to Hz
// with the value unchanged, deletes retired values and rewrites DWORD build numbers as text. It
// runs here because no upgrade mark exists yet, and it then writes the current build as that mark.
TEST_F(StartupLoad, MigrationRunsOncePerBuild) {
    SetRegString("general:RegistrationServer", "sip.example");
    SetRegString("general:RegistrationServer3", "sip3.example");
    SetRegString("general:RegistrationServer10", "sip10.example");
    SetRegDword("settings:AudioDeviceID", 2);
    SetRegDword("general:RegistrationServerEnabled", 0);
    SetRegDword("general:RegistrationServerEnabled7", 1);
    SetRegDword("general:RegistrationServerPort", 5060);
    SetRegDword("general:UseInternalIP4", 1);
    SetRegDword("permanent:g711u:Enabled", 1);
    SetRegDword("g711a_button:Hide", 1);
    SetRegDword("settings:MillisecondsUntilAutoAnswer", 500);
    SetRegDword("settings:ForceSpeakerKHzRate", 8);
    SetRegDword("settings:ForceMicrophoneKHzRate", 16);
    SetRegDword("general:PrivateBuildNumber", 1023);
    SetRegDword("general:CleanedRegistryAtPrivateBuildNumber", 1000);

    m_module.UpgradeRegistry();
    EXPECT_EQ(RegString("general:ProxyServer"), "sip.example");
    EXPECT_EQ(RegString("general:ProxyServer3"), "sip3.example");
    EXPECT_EQ(RegString("general:ProxyServer10"), "sip10.example");
    EXPECT_FALSE(RegString("general:RegistrationServer"));
    EXPECT_FALSE(RegString("general:RegistrationServer3"));
    EXPECT_EQ(RegDword("settings:SpeakerAudioDeviceID"), 2u);
    EXPECT_EQ(RegDword("settings:MicrophoneAudioDeviceID"), 2u);
    EXPECT_FALSE(RegDword("settings:AudioDeviceID"));
    EXPECT_EQ(RegDword("general:ProxyServerEnabled"), 0u);
    EXPECT_EQ(RegDword("general:ProxyServerEnabled7"), 1u);
    EXPECT_FALSE(RegDword("general:RegistrationServerEnabled7"));
    for (const char* gone :
         {"general:RegistrationServerPort", "general:UseInternalIP4", "permanent:g711u:Enabled", "g711a_button:Hide",
          "settings:MillisecondsUntilAutoAnswer", "settings:ForceSpeakerKHzRate", "settings:ForceMicrophoneKHzRate"})
        EXPECT_FALSE(RegDword(gone)) << gone;
    EXPECT_EQ(RegDword("settings:ForceSpeakerHzRate"), 8u);
    EXPECT_EQ(RegDword("settings:ForceMicrophoneHzRate"), 16u);
    // Build numbers kept as numbers become their decimal text.
    EXPECT_EQ(RegString("general:PrivateBuildNumber"), "1023");
    EXPECT_EQ(RegString("general:CleanedRegistryAtPrivateBuildNumber"), "1000");
    EXPECT_EQ(RegString("general:UpgradedRegistryAtPrivateBuildNumber"), "1105c");

    // Once done for this build nothing is migrated again.
    SetRegString("general:RegistrationServer", "again.example");
    // The mark equals the current build, so the value set just before survives unmigrated.
    m_module.UpgradeRegistry();
    EXPECT_EQ(RegString("general:RegistrationServer"), "again.example");
    EXPECT_EQ(RegString("general:ProxyServer"), "sip.example");

    // A mark an older build kept as a number counts the same way.
    ASSERT_TRUE(LbRegDeleteValue(HKEY_CURRENT_USER, kRoot, CLbString("general:UpgradedRegistryAtPrivateBuildNumber")));
    // The DWORD 2000 reads as the text "2000", giving 200000, above 110503 for "1105c", so nothing
    // migrates. 1000 gives 100000, below it, so the migration runs again and renames the value.
    SetRegDword("general:UpgradedRegistryAtPrivateBuildNumber", 2000);
    m_module.UpgradeRegistry();
    EXPECT_EQ(RegString("general:RegistrationServer"), "again.example");
    SetRegDword("general:UpgradedRegistryAtPrivateBuildNumber", 1000);
    m_module.UpgradeRegistry();
    EXPECT_FALSE(RegString("general:RegistrationServer"));
    EXPECT_EQ(RegString("general:ProxyServer"), "again.example");
}

TEST_F(StartupLoad, SystemStoreValuesMoveToTheUserStore) {
    // The system store is read-only to the program: fill it through the user store's file.
    std::string hklm = m_dir + "/hklm";
    std::string hkcu = m_dir + "/hkcu";
    setenv("VANTRO_HKCU_FILE", hklm.c_str(), 1);
    SetRegString("general:Domain", "corp.example");
    SetRegDword("settings:TotalLines", 4);
    // A zero byte inside shows binary values are copied by length.
    const BYTE blob[3] = {1, 0, 2};
    ASSERT_TRUE(LbRegWriteBinary(HKEY_CURRENT_USER, kRoot, CLbString("general:Blob"), blob, 3));
    setenv("VANTRO_HKCU_FILE", hkcu.c_str(), 1);

    m_module.UpgradeRegistry();
    EXPECT_EQ(RegString("general:Domain"), "corp.example");
    EXPECT_EQ(RegDword("settings:TotalLines"), 4u);
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(LbRegReadBinary(HKEY_CURRENT_USER, kRoot, CLbString("general:Blob"), &data, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(data[2], 2);
    LbHeapFree(&data);
}

// With no clean mark, CheckLocalIniFile clears user values except language:ini_file and writes the
// removed ones to hkcu.before-clean beside the store file. It logs that path and records the
// current build as both the clean and the upgrade mark.
TEST_F(StartupLoad, FirstStartCleansTheRegistryButKeepsTheLanguageChoice) {
    SetRegString("general:Username", "someone");
    SetRegString("language:ini_file", "default");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(m_module.CheckLocalIniFile());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(RegString("general:Username"));
    // What the clean removed is kept beside the store, and the log says where.
    std::ifstream kept(m_dir + "/hkcu.before-clean", std::ios::binary);
    std::string keptText((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_NE(keptText.find("general:Username"), std::string::npos) << keptText;
    EXPECT_NE(keptText.find("73006f006d0065006f006e006500"), std::string::npos) << keptText;  // "someone", UTF-16
    EXPECT_NE(err.find("kept in " + m_dir + "/hkcu.before-clean"), std::string::npos) << err;
    EXPECT_EQ(RegString("language:ini_file"), "default");
    EXPECT_EQ(RegString("general:CleanedRegistryAtPrivateBuildNumber"), "1105c");
    EXPECT_EQ(RegString("general:UpgradedRegistryAtPrivateBuildNumber"), "1105c");

    // Later starts keep what the user sets.
    SetRegString("general:Username", "someone");
    // The clean mark now matches the build, so this check removes nothing.
    EXPECT_TRUE(m_module.CheckLocalIniFile());
    EXPECT_EQ(RegString("general:Username"), "someone");
}

// The clean of a first start must not undo the migration of the same start.
TEST_F(StartupLoad, ValuesMovedFromTheSystemStoreSurviveTheFirstClean) {
    std::string hklm = m_dir + "/hklm";
    std::string hkcu = m_dir + "/hkcu";
    setenv("VANTRO_HKCU_FILE", hklm.c_str(), 1);
    SetRegString("general:Domain", "corp.example");
    SetRegString("general:RegistrationServer", "sip.corp.example");
    setenv("VANTRO_HKCU_FILE", hkcu.c_str(), 1);

    // Both the value copied from the system store and the one renamed to ProxyServer outlive the
    // first-start clean, and both marks are set.
    EXPECT_TRUE(m_module.CheckLocalIniFile());
    EXPECT_EQ(RegString("general:Domain"), "corp.example");
    EXPECT_EQ(RegString("general:ProxyServer"), "sip.corp.example");
    EXPECT_EQ(RegString("general:CleanedRegistryAtPrivateBuildNumber"), "1105c");
    EXPECT_EQ(RegString("general:UpgradedRegistryAtPrivateBuildNumber"), "1105c");
}

// A FIFO or a directory named as a settings file, and a file above the size cap, are refused
// with a message; the load goes on without them and never waits for a writer.
TEST_F(StartupLoad, SettingsFilesMustBeRegularAndWithinTheCap) {
    struct Case {
        const char* what;
        const char* file;  // local INI or language file
        void (*make)(const std::string& path);
        const char* message;
    } cases[] = {
        {"FIFO as local INI", "DialbeckVantro.ini", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "is not a regular file"},
        {"FIFO as language file", "language_Fifo.ini",
         [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
        {"directory as language file", "language_Fifo.ini",
         [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "is not a regular file"},
        {"large local INI", "DialbeckVantro.ini",
         [](const std::string& p) { std::ofstream(p) << "[general]\nWindowTitle=" << std::string(5000, 'x') << "\n"; },
         "is larger than 4096 bytes"},
        {"large language file", "language_Fifo.ini",
         [](const std::string& p) { std::ofstream(p) << "[general]\nWindowTitle=" << std::string(5000, 'x') << "\n"; },
         "is larger than 4096 bytes"},
    };
    // A cap of 4096 bytes read from the registry; the large cases write a little over 5000 bytes.
    SetRegDword("settings:MaxSettingsTextBytes", 4096);
    // The name the language cases create. In the local INI cases no file of that name exists,
    // since each case removes its file.
    SetRegString("language:ini_file", "language_Fifo.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = m_dir + "/" + c.file;
        c.make(path);
        testing::internal::CaptureStderr();
        // The load runs on another thread so a reader blocked on a FIFO cannot hang the test.
        // After ten seconds a non-blocking open for writing lets a blocked open return; for a
        // directory that open just fails.
        auto load = std::async(std::launch::async, [this] { m_module.LoadSettingsStage(0); });
        bool ended = load.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended) {
            // Free the blocked reader so the test can end.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        // Waits in every case, so the load has ended before stderr is read and the file removed.
        load.wait();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended) << "the load waited on the file";
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The oversized title of the refused file must not have reached the INI layer.
        EXPECT_NE(Ini("general:WindowTitle").substr(0, 3), "xxx");
        std::string cmd = "rm -rf '" + path + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
}

// The cap also covers the provisioning reply. The whole reply is dropped, so even ShouldRegister=7
// on its first lines is not applied.
TEST_F(StartupLoad, ProvisioningTextAboveTheCapIsRefused) {
    SetRegDword("settings:MaxSettingsTextBytes", 4096);
    LocalHttpServer server;
    server.Set("/prov", {200, "[general]\nShouldRegister=7\nWindowTitle=" + std::string(5000, 'x') + "\n", 0});
    SetRegString("message_window_settings:BackupCheckForMessagesURL", server.Url("/prov").c_str());
    testing::internal::CaptureStderr();
    m_module.LoadSettingsStage(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(Ini("general:ShouldRegister"), "7");
    EXPECT_NE(err.find("provisioning text is not used: it is larger than 4096 bytes"), std::string::npos) << err;
}

// The provisioning text comes from the network: it never sets a path, a plug-in or a security
// switch, never frees a pinned setting, and it is fetched only over https (or from loopback).
TEST_F(StartupLoad, ProvisioningNeverSetsPathsPlugInsOrSecuritySwitches) {
    LocalHttpServer server;
    server.Set("/prov", {200,
                         "[general]\nShouldRegister=7\n"
                         "[settings]\nAudioBackend=file\nAudioPlaybackFile=/home/u/.bashrc\nAutoAnswerEnabled=1\n"
                         "SecondsUntilAutoAnswer=0\nEchoCanceller=plugin\nPreferredUSBPhone=evil\n"
                         "[language]\nini_file=../../x.ini\n"
                         "[permanent]\nsettings:AutoAnswerEnabled=1\n"
                         "[general2]\nmemory:unlock:WindowTitle=1\nregistry:string:AudioCaptureFile1=/x\n",
                         0});
    SetRegString("message_window_settings:BackupCheckForMessagesURL", server.Url("/prov").c_str());
    m_module.LoadSettingsStage(0);
    // Read after a load that already fetched the reply, so the later equality shows that
    // AudioBackend=file from the reply never took effect.
    const std::string builtIn = Ini("settings:AudioBackend");
    testing::internal::CaptureStderr();
    m_module.LoadSettingsStage(0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The allowed key of the same reply is applied, so refusals are per key, not of the whole
    // reply.
    EXPECT_EQ(Ini("general:ShouldRegister"), "7");
    for (const char* key :
         {"settings:AudioPlaybackFile", "settings:AutoAnswerEnabled", "settings:SecondsUntilAutoAnswer",
          "settings:EchoCanceller", "settings:PreferredUSBPhone", "language:ini_file"})
        EXPECT_NE(Ini(key), std::string(key) == "language:ini_file" ? "../../x.ini" : "1") << key;
    EXPECT_EQ(Ini("settings:AudioBackend"), builtIn);
    EXPECT_NE(Ini("settings:AudioPlaybackFile"), "/home/u/.bashrc");
    // The reply's [permanent] line adds no pin, and keys shaped as memory: or registry: commands
    // are not stored at all.
    EXPECT_EQ(Ini("permanent:settings:AutoAnswerEnabled"), "<absent>");
    EXPECT_EQ(Ini("general2:memory:unlock:WindowTitle"), "<absent>");
    EXPECT_EQ(Ini("general2:registry:string:AudioCaptureFile1"), "<absent>");
    EXPECT_NE(err.find("the provisioning text may not set settings:AudioPlaybackFile; it is ignored"),
              std::string::npos)
        << err;

    // Plain http to anything but loopback is never asked (0.0.0.0 is this machine, but no loopback name).
    SetRegString("message_window_settings:BackupCheckForMessagesURL", "http://0.0.0.0:9/prov");
    testing::internal::CaptureStderr();
    m_module.LoadSettingsStage(0);
    const std::string plain = testing::internal::GetCapturedStderr();
    EXPECT_NE(Ini("general:ShouldRegister"), "7");
    EXPECT_NE(plain.find("the provisioning text is not fetched: its address is not https"), std::string::npos) << plain;
}

}  // namespace
