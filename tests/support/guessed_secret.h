#pragma once
#include <QByteArray>

namespace qz::test {

// A relay secret or token one character off: what a guesser comes closest with.
inline QByteArray guessed(QByteArray secret)
{
    secret[5] = secret[5] == 'a' ? 'b' : 'a';
    return secret;
}

} // namespace qz::test
