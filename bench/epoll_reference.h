/*
 * start opens a nonblocking listening socket, an epoll set and an eventfd, then hands them to a
 * thread running run(); only that thread touches conns_ until stop joins it. run sends each
 * connection's events to read_some or, once its Conn is marked writing, to write_some, and both
 * end in finish. stop raises stopping_ and writes the eventfd, so a waiting epoll_wait returns at
 * once.
 */
#pragma once
// The yardstick for the directory server: the least a single-threaded epoll
// server can do for the same exchange. It reads up to the line end and
// answers every request with the same prebuilt bytes, then closes. Loopback
// only; runs on its own thread until stopped.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace qz::bench {

class EpollReference {
public:
    explicit EpollReference(std::string reply) : reply_(std::move(reply)) {}
    // stop joins the thread before the members it uses go away; destroying a still joinable
    // std::thread would terminate the program.
    ~EpollReference() { stop(); }

    // Listens on 127.0.0.1 at a port the system picks; 0 on failure.
    unsigned short start(int backlog = 4096)
    {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, backlog) != 0)
            return 0;
        socklen_t len = sizeof a;
        // The socket was bound with port 0, so the port the system chose is read back here.
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len);
        epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
        // The eventfd only wakes epoll_wait for stop; run skips its events.
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listen_fd_;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
        ev.data.fd = wake_fd_;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
        thread_ = std::thread([this] { run(); });
        return ntohs(a.sin_port);
    }

    void stop()
    {
        // Returns when no thread is running, so a second stop, or the destructor after stop, does
        // nothing.
        if (!thread_.joinable())
            return;
        stopping_ = true;
        const uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
        thread_.join();
        for (auto &c : conns_)
            ::close(c.first);
        conns_.clear();
        ::close(listen_fd_);
        ::close(epoll_fd_);
        ::close(wake_fd_);
    }

private:
    struct Conn {
        // Set once the request line is seen; from then on the connection's events go to write_some
        // instead of read_some.
        bool writing = false;
        // Bytes of reply_ already sent, so a send resumed on EPOLLOUT continues where it stopped.
        size_t sent = 0;
    };

    void finish(int fd)
    {
        // Erasing invalidates the Conn reference callers hold, so each returns right after finish.
        conns_.erase(fd);
        ::close(fd);
    }

    void write_some(int fd, Conn &c)
    {
        while (c.sent < reply_.size()) {
            const ssize_t n = ::send(fd, reply_.data() + c.sent, reply_.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                // The socket buffer is full: watch for writability instead of reading, and resume
                // from c.sent when it comes.
                if (errno == EAGAIN) {
                    epoll_event ev{};
                    ev.events = EPOLLOUT;
                    ev.data.fd = fd;
                    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev);
                    return;
                }
                break;
            }
            c.sent += size_t(n);
        }
        // The close marks the end of the reply for the client, which reads until it.
        finish(fd);
    }

    void read_some(int fd, Conn &c)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {
                finish(fd);
                return;
            }
            // Only a newline somewhere in this chunk matters; what the request says is ignored,
            // and the reply starts as soon as one arrives.
            if (std::memchr(buffer, '\n', size_t(n))) {
                c.writing = true;
                write_some(fd, c);
                return;
            }
        }
    }

    void run()
    {
        epoll_event events[128];
        while (!stopping_) {
            const int n = epoll_wait(epoll_fd_, events, 128, 100);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_fd_)
                    continue;
                if (fd == listen_fd_) {
                    for (;;) {
                        const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (c < 0)
                            break;
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.fd = c;
                        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c, &ev);
                        conns_[c] = Conn{};
                    }
                    continue;
                }
                const auto it = conns_.find(fd);
                // A socket finished earlier in this batch is no longer in conns_, so its event is
                // dropped.
                if (it == conns_.end())
                    continue;
                if (it->second.writing)
                    write_some(fd, it->second);
                else
                    read_some(fd, it->second);
            }
        }
    }

    const std::string reply_;
    int listen_fd_ = -1, epoll_fd_ = -1, wake_fd_ = -1;
    // Atomic because stop writes it from another thread while run reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::unordered_map<int, Conn> conns_;
};

} // namespace qz::bench
