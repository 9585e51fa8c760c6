#include "net/game_envelope.h"
#include "net/framing.h"

namespace qz {

QString start_message(const QString &seed, const QString &name)
{
    return build_message(kGameMessageSize, QStringLiteral("risposta"), {seed, name});
}

QString game_message(const QStringList &fields)
{
    return build_message(kGameMessageSize, QStringLiteral("gioco"), fields);
}

bool is_seed_text(const QString &text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool GameInbox::completes(qint64 bytes) const
{
    return partial.size() + bytes >= kGameMessageSize;
}

void GameInbox::append(const QString &text)
{
    partial += text;
    while (partial.size() >= kGameMessageSize) {
        whole.push_back(partial.left(kGameMessageSize));
        partial.remove(0, kGameMessageSize);
    }
}

} // namespace qz
