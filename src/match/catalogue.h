#pragma once
#include "games/rules/game.h"

#include <QString>
#include <QStringList>

namespace qz {

inline constexpr int kGameCount = 7;

inline bool valid_game_code(int code) { return code >= 0 && code < kGameCount; }

// Games whose engine is built: only these are offered and accepted, so
// nobody sits at an empty table. Each engine adds its codes as it lands.
inline bool game_available(int code)
{
    switch (code) {
    case 0: case 1: return true; // Briscola, Briscola scoperta
    case 2: case 3: case 4: return true; // Scopa, Scopa scoperta, Scopone
    case 5: case 6: return true; // Tressette, Traversone
    default: return false;
    }
}

inline QStringList game_names()
{
    return {QStringLiteral("Briscola"), QStringLiteral("Briscola scoperta"), QStringLiteral("Scopa"),
            QStringLiteral("Scopa scoperta"), QStringLiteral("Scopone"), QStringLiteral("Tressette"),
            QStringLiteral("Traversone")};
}

inline int match_target_of(int code)
{
    return rules::match_target(code);
}

} // namespace qz
