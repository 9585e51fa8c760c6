#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <memory>
#include <vector>

namespace qz::test {

// A relay secret or token one character off: what a guesser comes closest with.
inline QByteArray guessed(QByteArray secret)
{
    secret[5] = secret[5] == 'a' ? 'b' : 'a';
    return secret;
}

// The first of `count` loopback ports nobody listens on, for a relay to
// lend; 0 when none is found.
inline quint16 free_port_range(int count)
{
    for (int base = 41'000; base < 60'000; base += 97) {
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool all = true;
        for (int i = 0; i < count && all; ++i) {
            held.push_back(std::make_unique<QTcpServer>());
            all = held.back()->listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (all)
            return quint16(base);
    }
    return 0;
}

} // namespace qz::test
