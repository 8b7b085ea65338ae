/*
 * Manages an XDG autostart desktop entry for the program. ProgramPath picks the given path or the
 * running module's path, and QuotedExec renders it as the Exec value. QspIsLaunchAtStartup
 * compares the first Exec line against that value. QspSetLaunchAtStartup either removes the file,
 * or creates its folders and writes the entry through a temporary file and a rename.
 */
#include "SIPClient/ui/helpers/QspLaunchAtStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/FileSystem.h"

namespace {

std::string ProgramPath(const std::string& given) { return given.empty() ? vplat::GetModuleFileName() : given; }

// The Exec value: the path in double quotes, with the characters the desktop entry format
// reserves inside quotes escaped.
std::string QuotedExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // For example, /opt/a$b becomes "/opt/a\$b" at this stage.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    // "\" is itself escaped once more by the entry's string rules.
    std::string escaped;
    // This second pass doubles every backslash, including the closing quote's context, so /opt/a$b
    // is written as "/opt/a\\$b".
    for (char c : out + "\"") {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool HasControlCharacters(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool MakeFolders(const std::string& folder) {
    // Each prefix that ends before a '/', plus the whole path, is created in turn. Starting at 1
    // skips the empty prefix of an absolute path.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        // Folders are made 0700, and one that already exists is not an error.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and without HOME the result is "/.config".
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

}  // namespace

std::string QspLaunchAtStartupFile() { return ConfigHome() + "/autostart/vantro.desktop"; }

bool QspIsLaunchAtStartup(const std::string& programPath) {
    std::ifstream in(QspLaunchAtStartupFile());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first Exec line is checked. A file without one reads as not launched.
        if (line.rfind("Exec=", 0) == 0) return EqualNoCase(line.substr(5), QuotedExec(ProgramPath(programPath)));
    }
    return false;
}

void QspSetLaunchAtStartup(bool launch, const std::string& programPath) {
    const std::string file = QspLaunchAtStartupFile();
    if (!launch) {
        // Removal ignores a missing file or any other failure.
        std::remove(file.c_str());
        return;
    }
    const std::string path = ProgramPath(programPath);
    // An empty path, such as when the module path is unknown, writes nothing.
    if (path.empty() || HasControlCharacters(path)) return;
    if (!MakeFolders(file.substr(0, file.rfind('/')))) return;
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Dialbeck Vantro\n"
          << "Comment=Start the phone with the desktop session\n"
          << "Exec=" << QuotedExec(path) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed, so a reader never sees half an entry.
    const std::string temp = file + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << entry.str();
        if (!out) {
            std::remove(temp.c_str());
            return;
        }
    }
    // A failed rename removes the temporary file, so the old entry, if any, stays as it was.
    if (std::rename(temp.c_str(), file.c_str()) != 0) std::remove(temp.c_str());
}
