#pragma once
#include "games/rules/game.h"

#include <QString>
#include <QStringList>

namespace qz {

inline constexpr int kGameCount = 7;

inline bool valid_game_code(int code) { return code >= 0 && code < kGameCount; }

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
