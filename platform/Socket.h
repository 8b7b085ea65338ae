#pragma once
// Thin POSIX socket layer. Each call makes one system call; on failure it returns a
// negative value and records the Winsock-style error number for the calling thread,
// because the library's error records carry those numbers.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vplat {

using SocketHandle = uintptr_t;
constexpr SocketHandle kInvalidSocket = ~static_cast<uintptr_t>(0);

// Winsock error numbers that callers test for.
constexpr uint32_t kWsaEIntr = 10004;
constexpr uint32_t kWsaEBadF = 10009;
constexpr uint32_t kWsaEAcces = 10013;
constexpr uint32_t kWsaEFault = 10014;
constexpr uint32_t kWsaEInval = 10022;
constexpr uint32_t kWsaEMFile = 10024;
constexpr uint32_t kWsaEWouldBlock = 10035;
constexpr uint32_t kWsaEInProgress = 10036;
constexpr uint32_t kWsaEAlready = 10037;
constexpr uint32_t kWsaENotSock = 10038;
constexpr uint32_t kWsaEDestAddrReq = 10039;
constexpr uint32_t kWsaEMsgSize = 10040;
constexpr uint32_t kWsaEProtoType = 10041;
constexpr uint32_t kWsaENoProtoOpt = 10042;
constexpr uint32_t kWsaEProtoNoSupport = 10043;
constexpr uint32_t kWsaESocktNoSupport = 10044;
constexpr uint32_t kWsaEOpNotSupp = 10045;
constexpr uint32_t kWsaEPfNoSupport = 10046;
constexpr uint32_t kWsaEAfNoSupport = 10047;
constexpr uint32_t kWsaEAddrInUse = 10048;
constexpr uint32_t kWsaEAddrNotAvail = 10049;
constexpr uint32_t kWsaENetDown = 10050;
constexpr uint32_t kWsaENetUnreach = 10051;
constexpr uint32_t kWsaENetReset = 10052;
constexpr uint32_t kWsaEConnAborted = 10053;
constexpr uint32_t kWsaEConnReset = 10054;
constexpr uint32_t kWsaENoBufs = 10055;
constexpr uint32_t kWsaEIsConn = 10056;
constexpr uint32_t kWsaENotConn = 10057;
constexpr uint32_t kWsaEShutdown = 10058;
constexpr uint32_t kWsaETooManyRefs = 10059;
constexpr uint32_t kWsaETimedOut = 10060;
constexpr uint32_t kWsaEConnRefused = 10061;
constexpr uint32_t kWsaELoop = 10062;
constexpr uint32_t kWsaENameTooLong = 10063;
constexpr uint32_t kWsaEHostDown = 10064;
constexpr uint32_t kWsaEHostUnreach = 10065;
constexpr uint32_t kWsaENotEmpty = 10066;
constexpr uint32_t kWsaEUsers = 10068;
constexpr uint32_t kWsaEDQuot = 10069;
constexpr uint32_t kWsaEStale = 10070;
constexpr uint32_t kWsaERemote = 10071;
constexpr uint32_t kWsaVerNotSupported = 10092;

// The IPv4 socket address record, laid out as the system's sockaddr_in (16 bytes).
// Port and address are in network byte order.
struct SockAddrIn {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};
static_assert(sizeof(SockAddrIn) == 16, "IPv4 socket address is 16 bytes");

constexpr uint16_t kAfInet = 2;

// errno -> Winsock number; an errno without a Winsock twin maps to itself.
uint32_t WsaErrorFromErrno(int err);
// The calling thread's last socket error (0 when none was recorded).
uint32_t SocketGetLastError();
void SocketSetLastError(uint32_t wsaError);

// Socket kinds for SocketCreate.
enum class SocketKind { Stream, Datagram };

SocketHandle SocketCreate(SocketKind kind);
int SocketBind(SocketHandle s, const SockAddrIn& addr);
// A connect still in progress on a non-blocking socket fails with kWsaEWouldBlock.
int SocketConnect(SocketHandle s, const SockAddrIn& addr);
int SocketListen(SocketHandle s, int backlog);
SocketHandle SocketAccept(SocketHandle s, SockAddrIn* peer);
// how: 0 receive, 1 send, 2 both (the Winsock numbers equal the POSIX ones).
int SocketShutdown(SocketHandle s, int how);
int SocketClose(SocketHandle s);
int SocketSetOption(SocketHandle s, int level, int name, const void* value, uint32_t length);
int SocketGetOption(SocketHandle s, int level, int name, void* value, uint32_t* length);
// SO_LINGER in the system's own record.
int SocketSetLinger(SocketHandle s, bool on, int seconds);
int SocketSetNonBlocking(SocketHandle s, bool nonBlocking);
// The pending error of a socket (SO_ERROR) as a Winsock number, 0 when none.
uint32_t SocketPendingError(SocketHandle s);
// Byte counts, or -1 on failure. Sends never raise SIGPIPE.
int SocketRecv(SocketHandle s, void* buffer, int size, int flags);
// On a datagram socket a refused earlier datagram reads as kWsaEConnReset, as on Winsock.
int SocketRecvFrom(SocketHandle s, void* buffer, int size, int flags, SockAddrIn* from);
int SocketSend(SocketHandle s, const void* data, int size, int flags);
int SocketSendTo(SocketHandle s, const void* data, int size, int flags, const SockAddrIn& to);
int SocketGetSockName(SocketHandle s, SockAddrIn* addr);
// 1 readable, 0 time-out, -1 error. kInfinite (0xFFFFFFFF) waits without limit.
int SocketWaitReadable(SocketHandle s, uint32_t timeoutMs);

// Dotted-quad text parse with the classic inet_addr forms (a, a.b, a.b.c, a.b.c.d;
// octal and hex parts). Returns 0xFFFFFFFF (INADDR_NONE) for text that is not an address.
// Result in network byte order.
uint32_t InetAddr(const char* text);
// Dotted text of a network-order address.
void InetNtoa(uint32_t netAddress, char out[16]);

// All IPv4 addresses of a name, in the resolver's order, network byte order, no duplicates.
// False when the name does not resolve.
bool ResolveIPv4(const char* host, std::vector<uint32_t>* out);
// Stands in for the system's name service in ResolveIPv4 (null restores it); returns the
// one it replaces. Lets the fuzz targets and tests resolve names without any network.
using NameResolver = bool (*)(const char* host, std::vector<uint32_t>* out);
NameResolver SetNameResolver(NameResolver resolver);
// The IPv4 addresses of this machine's interfaces that are up, in interface order.
bool LocalIPv4Addresses(std::vector<uint32_t>* out);
// An interface's IPv4 network: its address and net mask, both in host order.
struct IPv4Network {
    uint32_t address = 0;
    uint32_t mask = 0;
    bool Contains(uint32_t hostOrderAddress) const { return (hostOrderAddress & mask) == (address & mask); }
};
// The networks of this machine's interfaces that are up, in interface order; false when there
// is none or the list cannot be read.
bool LocalIPv4Networks(std::vector<IPv4Network>* out);

}  // namespace vplat
