/*
 * run builds a fresh epoll set and one Slot per client, and open() starts each slot's exchange,
 * storing the slot index as the epoll data. A slot first waits for writability, which marks the
 * nonblocking connect as done; it then sends its request line and switches to reading. At the
 * server's close, a reply that valid_ accepts is counted and the slot reopens; anything else goes
 * through fail, which also reopens. LoadResult::add sums the results of several runs.
 */
#pragma once
// Load for the directory server over loopback: a fixed number of clients,
// each connecting, sending one request line, reading until the server
// closes, then starting again; for a fixed time. Runs on the calling thread.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qz::bench {

struct LoadResult {
    uint64_t done = 0;
    uint64_t errors = 0;
    uint64_t reply_bytes = 0;  // of the last complete reply
    double seconds = 0;
    // One entry per exchange completed while counting, from open to the wake-up that saw the
    // close.
    std::vector<uint32_t> latency_us;

    double per_second() const { return seconds > 0 ? double(done) / seconds : 0; }
    // Sorts latency_us in place and takes index size × p, clamped to the last: with 10 samples, p
    // = 0.99 gives index 9 and p = 0.5 index 5.
    double percentile_ms(double p)
    {
        if (latency_us.empty())
            return 0;
        std::sort(latency_us.begin(), latency_us.end());
        const size_t i = std::min(latency_us.size() - 1, size_t(double(latency_us.size()) * p));
        return latency_us[i] / 1000.0;
    }
    void add(LoadResult &&other)
    {
        done += other.done;
        errors += other.errors;
        // Keeps its own figure when the other run saw no complete reply.
        reply_bytes = other.reply_bytes ? other.reply_bytes : reply_bytes;
        // Summed like done, so per_second over added runs is the overall rate.
        seconds += other.seconds;
        latency_us.insert(latency_us.end(), other.latency_us.begin(), other.latency_us.end());
    }
};

class LoadGenerator {
public:
    using Clock = std::chrono::steady_clock;
    // The request line of the n-th request; `valid` tells a complete reply.
    using RequestFor = std::function<std::string(uint64_t n)>;
    using Valid = std::function<bool(const std::string &reply)>;

    LoadGenerator(unsigned short port, int clients, RequestFor request_for, Valid valid)
        : port_(port), clients_(clients), request_for_(std::move(request_for)), valid_(std::move(valid))
    {
    }

    // Runs for `warm_up` unmeasured, then `measured`; never longer than both
    // plus one second, whatever the server does.
    LoadResult run(std::chrono::milliseconds warm_up, std::chrono::milliseconds measured)
    {
        LoadResult result;
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        slots_.assign(size_t(clients_), Slot{});
        const auto start = Clock::now();
        const auto measure_from = start + warm_up;
        const auto end = measure_from + measured;
        for (Slot &s : slots_)
            open(s, result);
        epoll_event events[256];
        // The 50 ms wait timeout lets the loop reach `end` even when no event comes.
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            const int n = epoll_wait(epoll_, events, 256, 50);
            now = Clock::now();
            // Judged once per wake-up; completions and exchange failures before measure_from are
            // not counted.
            const bool counting = now >= measure_from;
            // A client that could not even start tries again.
            for (Slot &s : slots_)
                if (s.fd < 0)
                    open(s, result);
            for (int i = 0; i < n; ++i) {
                Slot &s = slots_[events[i].data.u32];
                if (s.fd < 0)
                    continue;
                // The first event is writability after the nonblocking connect; SO_ERROR tells
                // whether it succeeded, a refused connection giving a nonzero error.
                if (!s.sent) {
                    int error = 0;
                    socklen_t len = sizeof error;
                    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error != 0) {
                        fail(s, result, counting);
                        continue;
                    }
                    const ssize_t w = ::send(s.fd, s.request.data(), s.request.size(), MSG_NOSIGNAL);
                    // The whole line must go out in this one send; a short write counts as a
                    // failure.
                    if (w != ssize_t(s.request.size())) {
                        fail(s, result, counting);
                        continue;
                    }
                    s.sent = true;
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.u32 = events[i].data.u32;
                    epoll_ctl(epoll_, EPOLL_CTL_MOD, s.fd, &ev);
                    continue;
                }
                char buffer[65536];
                // Drains the socket until EAGAIN or the close.
                for (;;) {
                    const ssize_t r = ::read(s.fd, buffer, sizeof buffer);
                    if (r > 0) {
                        s.reply.append(buffer, size_t(r));
                        continue;
                    }
                    if (r < 0 && errno == EAGAIN)
                        break;
                    // Closed by the server (or reset): the exchange is over.
                    if (r == 0 && valid_(s.reply)) {
                        if (counting) {
                            ++result.done;
                            // Latency runs from s.started, set before connect, to `now`, the time
                            // taken after this wake-up.
                            result.latency_us.push_back(uint32_t(
                                std::chrono::duration_cast<std::chrono::microseconds>(now - s.started).count()));
                        }
                        // Set even during warm-up.
                        result.reply_bytes = s.reply.size();
                        ::close(s.fd);
                        s.fd = -1;
                        open(s, result);
                    } else {
                        fail(s, result, counting);
                    }
                    break;
                }
            }
        }
        // The planned measured window, not the time the loop actually ran.
        result.seconds = std::chrono::duration<double>(end - measure_from).count();
        for (Slot &s : slots_)
            if (s.fd >= 0)
                ::close(s.fd);
        ::close(epoll_);
        return result;
    }

private:
    struct Slot {
        int fd = -1;
        bool sent = false;
        std::string request;
        std::string reply;
        Clock::time_point started;
    };

    void fail(Slot &s, LoadResult &result, bool counting)
    {
        // Only failures while counting are errors; the slot restarts at once with a new request.
        if (counting)
            ++result.errors;
        ::close(s.fd);
        s.fd = -1;
        open(s, result);
    }

    void open(Slot &s, LoadResult &result)
    {
        // The slot's position in slots_, stable because slots_ is not resized during run.
        const uint32_t index = uint32_t(&s - slots_.data());
        s.sent = false;
        s.reply.clear();
        // next_ grows for every attempt, failed ones included, and is not reset between runs.
        s.request = request_for_(next_++);
        s.started = Clock::now();
        s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0) {
            // Socket failures count even during warm-up; the slot keeps fd -1 and run retries it
            // on its next pass.
            ++result.errors;
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EINPROGRESS is the normal answer of a nonblocking connect; its outcome arrives as
        // EPOLLOUT.
        if (::connect(s.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
            ++result.errors;
            ::close(s.fd);
            s.fd = -1;
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u32 = index;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev);
    }

    const unsigned short port_;
    const int clients_;
    RequestFor request_for_;
    Valid valid_;
    int epoll_ = -1;
    uint64_t next_ = 0;
    std::vector<Slot> slots_;
};

} // namespace qz::bench
