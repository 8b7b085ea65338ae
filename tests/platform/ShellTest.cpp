// Opening web pages: only http and https addresses pass, and the address reaches xdg-open as one
// argument, never through a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Shell.h"

namespace {

// The table pairs each address with whether it must pass: the scheme's letter case is ignored,
// while empty input, other schemes, a leading option, spaces, newlines and DEL are all refused.
TEST(Shell, OnlyHttpAndHttpsAddressesWithoutControlCharactersPass) {
    struct Case {
        const char* url;
        bool openable;
    } cases[] = {
        {"http://example.com/a?b=c", true}, {"HTTPS://example.com/", true},    {"", false},
        {"file:///etc/passwd", false},      {"javascript:alert(1)", false},    {"/usr/bin/xterm", false},
        {"-e http://example.com/", false},  {"http://example.com/a b", false}, {"http://example.com/\n--help", false},
        {"http://example.com/\x7f", false}, {"httpx://example.com/", false},
    };
    bool called = false;
    // A recording opener means nothing is launched here; the opener it replaces is returned so it
    // can be put back at the end.
    vplat::URLOpener previous = vplat::SetURLOpener([&called](const std::string&, std::string*) {
        called = true;
        return true;
    });
    for (const Case& c : cases) {
        called = false;
        std::string reason;
        // For every case all four checks agree: CheckOpenableURL gives an empty reason exactly
        // when ShellOpenURL succeeds, calls the opener and leaves its reason empty.
        EXPECT_EQ(vplat::CheckOpenableURL(c.url).empty(), c.openable) << c.url;
        EXPECT_EQ(vplat::ShellOpenURL(c.url, &reason), c.openable) << c.url;
        EXPECT_EQ(called, c.openable) << c.url;
        EXPECT_EQ(reason.empty(), c.openable) << c.url;
    }
    vplat::SetURLOpener(previous);
}

// A stand-in xdg-open on PATH records its arguments; shell syntax in the address stays text.
TEST(Shell, AddressReachesXdgOpenAsItsOneArgument) {
    char dir[] = "/tmp/vantro-shell-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    const std::string out = base + "/args";
    {
        std::ofstream script(base + "/xdg-open");
        // The script writes a temporary file and then renames it, so the polling reader below sees
        // either no file or both lines complete.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out << ".tmp'\nmv '" << out << ".tmp' '" << out
               << "'\n";
    }
    ASSERT_EQ(chmod((base + "/xdg-open").c_str(), 0700), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // The temporary folder comes first, so this xdg-open is found before any other on the system.
    setenv("PATH", (base + ":/usr/bin:/bin").c_str(), 1);

    const std::string url = "https://example.com/a;touch${IFS}" + base + "/pwned&b=$(id)|x";
    std::string reason;
    const bool started = vplat::ShellOpenURL(url, &reason);
    // PATH is restored before the assertion, because a failing ASSERT returns at once and would
    // leave it changed.
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(started) << reason;

    std::string recorded;
    // The argument file can appear after ShellOpenURL has returned, so it is polled every 10 ms
    // for up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(out);
        if (in) {
            std::stringstream s;
            s << in.rdbuf();
            recorded = s.str();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The first line is $#, so "1" means the whole address arrived as one argument, with its
    // semicolon, ${IFS}, $(id) and pipe left as plain text.
    EXPECT_EQ(recorded, "1\n" + url + "\n");
    // No pwned file means the touch written inside the address never ran.
    EXPECT_NE(access((base + "/pwned").c_str(), F_OK), 0);
    (void)std::system(("rm -rf '" + base + "'").c_str());
}

// A local file opens only by its absolute path, and only when it is a regular file.
TEST(Shell, ALocalFileOpensOnlyByItsPathWhenItExists) {
    char dir[] = "/tmp/vantro-shell-file-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    // The space in the file name shows that such a path is still accepted as it stands.
    const std::string page = base + "/login help.html";
    std::ofstream(page) << "<html></html>";
    std::string opened;
    vplat::URLOpener previous = vplat::SetURLOpener([&opened](const std::string& path, std::string*) {
        opened = path;
        return true;
    });
    const struct {
        std::string path;
        bool opens;
    } cases[] = {
        {page, true},  {"file://" + page, false},       {"login help.html", false},
        {base, false}, {base + "/missing.html", false}, {page + "\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        std::string reason;
        EXPECT_EQ(vplat::ShellOpenFile(c.path, &reason), c.opens) << c.path;
        // The opener must receive the path exactly as given, or nothing at all when the path is
        // refused.
        EXPECT_EQ(opened, c.opens ? c.path : std::string()) << c.path;
        EXPECT_EQ(reason.empty(), c.opens) << c.path;
    }
    vplat::SetURLOpener(previous);
    (void)std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
