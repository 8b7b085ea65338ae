// What the phone tells a person at start: the settings files, the listen addresses, each
// account's state (used, or what it lacks), unknown [general] keys and a settings folder that
// cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "SIPClient/app/QspStartupSummary.h"
#include "SettingsFixture.h"

namespace {

class StartupSummary : public SettingsFixture {
protected:
    // Joins each summary line with a trailing newline, so a test can search for a whole line, end
    // included, inside the text.
    std::string Lines(const TQspStartupFacts& facts) {
        std::string all;
        for (const std::string& line : QspStartupSummary(facts)) all += line + "\n";
        return all;
    }
};

TEST_F(StartupSummary, SaysWhatEachAccountIsAndWhatItLacks) {
    const struct {
        const char* name;
        const char* ini;
        const char* line;  // the account's line
    } cases[] = {
        {"complete", "[general]\nUsername=alice\nDisplayName=Alice\nDomain=example.com\nProxyServer=192.0.2.1:5070\n",
         "account 0 (alice@example.com via 192.0.2.1:5070): complete and used, registers, no Password\n"},
        {"missing domain", "[general]\nUsername=alice\nDisplayName=Alice\nProxyServer=192.0.2.1\n",
         "account 0 (alice via 192.0.2.1): not used, it lacks Domain under [general]\n"},
        {"missing display name", "[general]\nUsername=alice\nDomain=example.com\n",
         "account 0 (alice@example.com): not used, it lacks DisplayName under [general]\n"},
        {"second account, missing user", "[general]\nDisplayName3=Carol\nDomain3=example.org\nProxyServer3=192.0.2.3\n",
         "account 3 (no user@example.org via 192.0.2.3): not used, it lacks Username3 under [general]\n"},
        {"switched off", "[general]\nUsername=a\nDisplayName=A\nDomain=example.com\nProxyServerEnabled=0\n",
         "account 0 (a@example.com): not used, ProxyServerEnabled is 0\n"},
        {"none", "[general]\n",
         "no account is set up: give Username, DisplayName, Domain and ProxyServer under [general] (see \"Set up "
         "an account\" in the README)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the INI map before each case, so keys an earlier case loaded (such as Username
        // from "complete") cannot fill in what a later case lacks.
        m_store.GetIniMap().RemoveAll();
        Load(c.ini);
        TQspStartupFacts facts;
        // Without advertisedSIP, the listening line just says "(UDP)".
        facts.listenSIP = "127.0.0.1:5060";
        facts.listenRTP = "127.0.0.1:8000";
        const std::string text = Lines(facts);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("listening for SIP on 127.0.0.1:5060 (UDP), RTP from 127.0.0.1:8000\n"), std::string::npos);
        EXPECT_NE(text.find("press Ctrl-C to stop"), std::string::npos);
    }
    // A socket on every local address says so, and what peers are told.
    TQspStartupFacts facts;
    facts.listenSIP = "0.0.0.0:5060";
    facts.advertisedSIP = "192.0.2.10:5060";
    facts.listenRTP = "192.0.2.10:8000";
    EXPECT_NE(Lines(facts).find("listening for SIP on 0.0.0.0:5060 (UDP, every local address; peers are told "
                                "192.0.2.10:5060), RTP from 192.0.2.10:8000\n"),
              std::string::npos)
        << Lines(facts);
}

TEST_F(StartupSummary, NamesTheFilesReadAndTheKeysNotKnown) {
    // The text mixes a misspelled key, a numbered key, spaces around a key and value, and
    // Password11. A key under [settings] is not reported, while one under [GENERAL] is, so the
    // section name is matched regardless of case.
    const char* ini =
        "; an account\n[general]\nUsrename=alice\nUsername2=bob\n Domain = example.com \nPassword11=x\n"
        "[settings]\nUsrename=elsewhere is no concern here\n[GENERAL]\nDisplayNme=Alice\n";
    // Unknown keys come back in the order they appear in the text. ProxyServer10 below is
    // accepted, but Password11 is reported.
    EXPECT_EQ((std::vector<std::string>{"Usrename", "Password11", "DisplayNme"}), QspUnknownGeneralKeys(ini));
    EXPECT_TRUE(QspUnknownGeneralKeys("[general]\nProxyServer10=x\nWindowTitle=y\n").empty());
    EXPECT_TRUE(QspIniHasPassword("[general]\nPassword2=secret\n"));
    // A password is detected only under [general], and only for a key such as Password or
    // Password2. PasswordHint does not count.
    EXPECT_FALSE(QspIniHasPassword("[settings]\nPassword=not an account's\n[general]\nPasswordHint=x\n"));

    TQspStartupFacts facts;
    // The files are given in the order they are read, and the summary lists them in that same
    // order.
    facts.settingsFiles = {"/opt/vantro/DialbeckVantro.ini", "/home/u/.config/vantro/DialbeckVantro.ini"};
    facts.unknownKeys = {"Usrename (in /home/u/.config/vantro/DialbeckVantro.ini)"};
    facts.registryStore = "/home/u/.config/vantro/registry";
    facts.exposedPasswordFiles = {"/opt/vantro/DialbeckVantro.ini"};
    const std::string text = Lines(facts);
    EXPECT_NE(text.find("settings: /opt/vantro/DialbeckVantro.ini holds a password and other users can read it; make "
                        "it private with chmod 600\n"),
              std::string::npos)
        << text;
    // Position 0 means the settings line must be the very first line of the summary.
    EXPECT_EQ(0u, text.find("settings: built-in defaults, /opt/vantro/DialbeckVantro.ini, "
                            "/home/u/.config/vantro/DialbeckVantro.ini, then the user's store "
                            "/home/u/.config/vantro/registry\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("settings: unknown key Usrename (in /home/u/.config/vantro/DialbeckVantro.ini) under "
                        "[general] is ignored\n"))
        << text;
}

TEST_F(StartupSummary, ASettingsFolderThatCannotBeWrittenIsTold) {
    const std::string file = m_dir + "/plain";
    std::ofstream(file) << "x";
    // An existing folder that can be written gives an empty string.
    EXPECT_EQ("", QspUnwritableSettingsFolder(m_dir + "/registry"));
    // Folders that do not exist yet are not reported, because they are made on the first save.
    EXPECT_EQ("", QspUnwritableSettingsFolder(m_dir + "/new/vantro/registry")) << "made on the first save";
    // The result is the path that blocks the folder, here the plain file, not the registry path
    // that was asked about.
    EXPECT_EQ(file, QspUnwritableSettingsFolder(file + "/registry")) << "a file where the folder should be";
    // Root ignores permission bits, so a 0500 folder would still be writable and the check would
    // not hold.
    if (geteuid() != 0) {
        const std::string locked = m_dir + "/locked";
        // Mode 0500 lets the owner read and enter the folder but not write to it.
        ASSERT_EQ(0, mkdir(locked.c_str(), 0500));
        EXPECT_EQ(locked, QspUnwritableSettingsFolder(locked + "/registry"));
    }

    TQspStartupFacts facts;
    // With unwritableFolder set, the summary warns that changes made while the phone runs will not
    // be saved.
    facts.unwritableFolder = "/etc/vantro";
    EXPECT_NE(Lines(facts).find("settings: the folder /etc/vantro cannot be written; changes made while the phone "
                                "runs will not be saved\n"),
              std::string::npos);
}

}  // namespace
