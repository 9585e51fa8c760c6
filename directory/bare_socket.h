#pragma once
// Plain non-blocking sockets for the servers' epoll sets.
#include <QHostAddress>
#include <QString>
#include <sys/socket.h>

namespace qz::directory {

// A non-blocking listening socket on `address` and `port` (0: one the system
// picks); -1, with `error` set to the errno value, when it cannot be had.
int listen_socket(const QHostAddress &address, quint16 port, int backlog, int *error);

// What an operator reads for a failed bind or listen.
QString socket_error_text(int error);

QHostAddress address_of(const sockaddr_storage &a);
quint16 port_of(const sockaddr_storage &a);

} // namespace qz::directory
