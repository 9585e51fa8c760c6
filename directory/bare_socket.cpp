/*
 * Builds plain POSIX listening sockets from Qt addresses, and turns kernel socket addresses back
 * into Qt types. This lets the servers run their own epoll loops while QHostAddress stays at the
 * edges. listen_socket reports failure as an errno code, which socket_error_text turns into
 * operator text.
 */
#include "bare_socket.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

namespace qz::directory {

int listen_socket(const QHostAddress &address, quint16 port, int backlog, int *error)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // Zeroed storage leaves the scope id, flow info and padding at zero. `length` tells bind which
    // of the two structures was filled.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *a;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    const int on = 1, off = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Clearing V6ONLY lets an IPv6 socket also take IPv4-mapped peers. The result of the call is
    // ignored.
    if (v6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // errno is saved before close, since close could overwrite it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, backlog) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

QString socket_error_text(int error)
{
    switch (error) {
    case EADDRINUSE: return QStringLiteral("indirizzo già in uso");
    case EACCES: return QStringLiteral("permesso negato (le porte sotto 1024 richiedono privilegi)");
    case EADDRNOTAVAIL: return QStringLiteral("indirizzo non disponibile su questa macchina");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

QHostAddress address_of(const sockaddr_storage &a)
{
    return QHostAddress(reinterpret_cast<const sockaddr *>(&a));
}

quint16 port_of(const sockaddr_storage &a)
{
    // The port field is chosen by family, and any family other than AF_INET6 is read as IPv4.
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_port
                                         : reinterpret_cast<const sockaddr_in *>(&a)->sin_port);
}

} // namespace qz::directory
