#pragma once
// A loopback UDP socket for the benchmarks' stand-in peers.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// A UDP socket on a loopback port the system picks; -1 (and port 0) when there is none.
inline int BindLoopbackUdp(uint16_t* port) {
    *port = 0;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fd;
    *port = ntohs(address.sin_port);
    return fd;
}
