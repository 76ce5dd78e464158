#include "System/SocketOwner.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "System/FileReading.hpp"
#include "System/UniqueFD.hpp"

namespace dorovuzeze {

namespace {

// Both ends of the connection as the peer sees them: its own address and ours.
struct Ends {
    sockaddr_in peer{};
    sockaddr_in local{};
};

std::optional<Ends> endsOf(int connection) {
    Ends ends;
    socklen_t length = sizeof ends.peer;
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&ends.peer), &length) != 0 ||
        ends.peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    length = sizeof ends.local;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0 ||
        ends.local.sin_family != AF_INET) {
        return std::nullopt;
    }
    return ends;
}

// What the kernel answered: the owner, no such socket, or no answer to be had.
struct Diagnosis {
    enum class Kind { owner, absent, unavailable };
    Kind kind = Kind::unavailable;
    uid_t owner = 0;
};

// A socket no process holds open any more (its inode is 0: closed, or a remnant in TIME_WAIT or
// an orphaned FIN_WAIT2) is reported as root's; it has no owner to tell.

Diagnosis diagnose(const Ends& ends) {
    UniqueFD netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink) return {};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The peer's socket: its own address is the source, ours the destination. An IPv6 socket
    // connected to the mapped address is found the same way.
    query.request.id.idiag_sport = ends.peer.sin_port;
    query.request.id.idiag_dport = ends.local.sin_port;
    query.request.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent =
            ::sendto(netlink.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query)) return {};

    alignas(nlmsghdr) char answer[8192];
    ssize_t received;
    do {
        received = ::recv(netlink.get(), answer, sizeof answer, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return {};
    auto length = static_cast<unsigned>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
            if (error->error == -ENOENT) return {Diagnosis::Kind::absent, 0};
            return {};
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (found->id.idiag_sport != ends.peer.sin_port || found->id.idiag_dport != ends.local.sin_port) continue;
        if (found->idiag_inode == 0) return {Diagnosis::Kind::absent, 0};
        return {Diagnosis::Kind::owner, static_cast<uid_t>(found->idiag_uid)};
    }
    return {};
}

// An address and port as /proc/net/tcp writes them: the address word as it lies in memory, the
// port in host order, both in upper-case hexadecimal.
std::string tableAddress(const sockaddr_in& address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    return text;
}

// The same for an IPv6 socket connected to the IPv4-mapped address.
std::string mappedTableAddress(const sockaddr_in& address) {
    char text[48];
    std::snprintf(text, sizeof text, "0000000000000000%08X%08X:%04X", htonl(0xffff), address.sin_addr.s_addr,
                  ntohs(address.sin_port));
    return text;
}

// The owner on the line whose local and remote addresses are the peer's and ours.
std::optional<uid_t> ownerInTable(const char* table, const std::string& peer, const std::string& local) {
    std::string text;
    try {
        UniqueFD fd(::open(table, O_RDONLY | O_CLOEXEC));
        if (!fd) return std::nullopt;
        text = readAll(fd.get(), table, 256'000'000);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // "  sl  local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
        char localText[64], remoteText[64];
        unsigned uid = 0;
        unsigned long inode = 0;
        const std::string copy(line);
        if (std::sscanf(copy.c_str(), " %*s %63s %63s %*s %*s %*s %*s %u %*s %lu", localText, remoteText, &uid,
                        &inode) != 4) {
            continue;
        }
        if (peer != localText || local != remoteText || inode == 0) continue;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopbackPeerOwnerBySocketDiagnostics(int connection) {
    const auto ends = endsOf(connection);
    if (!ends) return std::nullopt;
    const Diagnosis diagnosis = diagnose(*ends);
    if (diagnosis.kind != Diagnosis::Kind::owner) return std::nullopt;
    return diagnosis.owner;
}

std::optional<uid_t> loopbackPeerOwnerFromTables(int connection) {
    const auto ends = endsOf(connection);
    if (!ends) return std::nullopt;
    if (auto owner = ownerInTable("/proc/net/tcp", tableAddress(ends->peer), tableAddress(ends->local))) return owner;
    return ownerInTable("/proc/net/tcp6", mappedTableAddress(ends->peer), mappedTableAddress(ends->local));
}

std::optional<uid_t> loopbackPeerOwner(int connection) {
    const auto ends = endsOf(connection);
    if (!ends) return std::nullopt;
    const Diagnosis diagnosis = diagnose(*ends);
    switch (diagnosis.kind) {
        case Diagnosis::Kind::owner: return diagnosis.owner;
        case Diagnosis::Kind::absent: return std::nullopt;
        case Diagnosis::Kind::unavailable: break;
    }
    return loopbackPeerOwnerFromTables(connection);
}

}  // namespace dorovuzeze
