/*
 * Opens an http or https address, or an absolute path to a regular file, in the desktop's handler.
 * ShellOpenURL and ShellOpenFile each build a refusal text first, and OpenUnlessRefused turns a
 * non-empty one into a false result with that reason. Otherwise it copies the current opener under
 * a lock and calls it outside the lock, falling back to SpawnXdgOpen when no opener is set.
 * SpawnXdgOpen starts xdg-open with the target as its only argument, and a detached thread reaps
 * it.
 */
#include "platform/Shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>
#include <thread>

// The child is given this process's environment unchanged.
extern char** environ;

namespace vplat {

namespace {

std::mutex g_openerLock;
// Empty means xdg-open is used. It is read and written only while g_openerLock is held.
URLOpener g_opener;

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool SpawnXdgOpen(const std::string& url, std::string* reason) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The browser must not read our input; its own session keeps it out of our signals.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // argv needs writable char pointers, so the strings are copied into locals that outlive the
    // posix_spawnp call.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program and returns its error code rather than setting
    // errno.
    const int error = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        if (reason) *reason = std::string("xdg-open could not be started: ") + std::strerror(error);
        return false;
    }
    // xdg-open hands over to the browser and ends; nobody waits for it but this.
    std::thread([pid] {
        int status = 0;
        // Waiting is retried after a signal; any other error ends the loop.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

// Hands what passed its check to the opener a test set, else to xdg-open; a refusal is told.
bool OpenUnlessRefused(const std::string& what, const std::string& refusal, std::string* reason) {
    if (!refusal.empty()) {
        if (reason) *reason = refusal;
        return false;
    }
    // The opener is copied, so the call below runs without the lock: a SetURLOpener made meanwhile
    // neither blocks nor replaces the one already chosen.
    URLOpener opener;
    {
        std::lock_guard<std::mutex> guard(g_openerLock);
        opener = g_opener;
    }
    return opener ? opener(what, reason) : SpawnXdgOpen(what, reason);
}

}  // namespace

std::string CheckOpenableURL(const std::string& url) {
    if (url.empty()) return "empty address";
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return "address holds control characters or blanks";
    if (!StartsWithIgnoringCase(url, "http://") && !StartsWithIgnoringCase(url, "https://"))
        return "only http and https addresses are opened";
    return std::string();
}

bool ShellOpenURL(const std::string& url, std::string* reason) {
    return OpenUnlessRefused(url, CheckOpenableURL(url), reason);
}

bool ShellOpenFile(const std::string& path, std::string* reason) {
    std::string refusal;
    struct stat info {};
    // A path may hold spaces (only bytes below 0x20 and 0x7F are refused). stat follows symbolic
    // links, so a link to a regular file passes.
    if (path.empty() || path[0] != '/') {
        refusal = "only a file named by its absolute path is opened";
    } else {
        for (unsigned char c : path)
            if (c < 0x20 || c == 0x7F) refusal = "file name holds control characters";
    }
    if (refusal.empty() && (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) refusal = "no such file";
    return OpenUnlessRefused(path, refusal, reason);
}

URLOpener SetURLOpener(URLOpener opener) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    // The old opener is handed back so a test can restore it; passing an empty one returns the
    // code to xdg-open.
    URLOpener previous = std::move(g_opener);
    g_opener = std::move(opener);
    return previous;
}

}  // namespace vplat
