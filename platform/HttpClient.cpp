#include "platform/HttpClient.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/HttpWire.h"

extern char** environ;

namespace vplat {

namespace {

constexpr char kHelperName[] = "vantro-http";
constexpr int kAbortPollMs = 100;
// Room for the result's fields besides the body.
constexpr size_t kResultOverhead = 128 * 1024;

// The helper beside the program first (an installed program and its helper share a folder),
// then where this build put it (a test program lives elsewhere in the build tree).
std::string HelperPath() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string path(self, static_cast<size_t>(length));
        path = path.substr(0, path.rfind('/') + 1) + kHelperName;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
#ifdef VANTRO_HTTP_HELPER
    if (::access(VANTRO_HTTP_HELPER, X_OK) == 0) return VANTRO_HTTP_HELPER;
#endif
    return {};
}

// Starts the helper with `fd` as its standard input and output; its pid, or -1.
pid_t StartHelper(const std::string& path, int fd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    // The helper starts with no blocked signals and default dispositions, whatever the caller's
    // thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

void Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

bool HttpRequest(const HttpRequestParams& params, HttpResult* result) {
    result->status = 0;
    result->body.clear();
    result->error.clear();
    if (params.abort && params.abort->load()) {
        result->error = "request stopped";
        return false;
    }
    const std::string helper = HelperPath();
    if (helper.empty()) {
        result->error = "HTTP is not available: vantro-http is missing";
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        result->error = "cannot start an HTTP request";
        return false;
    }
    const pid_t pid = StartHelper(helper, ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        result->error = "HTTP is not available: vantro-http did not start";
        return false;
    }
    const int fd = ends[0];
    // The whole request goes before the helper answers: it reads to the end first.
    bool sent = SendHttpRecord(fd, EncodeHttpRequest(params));
    ::shutdown(fd, SHUT_WR);

    std::string record;
    bool stopped = false, tooLong = false;
    const size_t limit = params.maxReplyBytes + kResultOverhead;
    while (sent) {
        if (params.abort && params.abort->load()) {
            stopped = true;
            break;
        }
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAbortPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (record.size() + static_cast<size_t>(got) > limit) {
            tooLong = true;
            break;
        }
        record.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    // A helper still running was stopped or misbehaved: it ends here, never outlives the request.
    if (stopped || tooLong || !sent) ::kill(pid, SIGKILL);
    Reap(pid);
    if (stopped) {
        result->error = "request stopped";
        return false;
    }
    bool ok = false;
    std::string why;
    if (tooLong || !DecodeHttpResult(reinterpret_cast<const uint8_t*>(record.data()), record.size(),
                                     params.maxReplyBytes, &ok, result, &why)) {
        result->status = 0;
        result->body.clear();
        result->error = "no result from vantro-http";
        if (!why.empty()) result->error += ": " + why;
        return false;
    }
    if (!ok) result->body.clear();
    return ok;
}

}  // namespace vplat
