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

GameMessage read_game_message(const QString &message)
{
    GameMessage m;
    QString rest = message;
    const QString kind = take_field(kCR, rest).trimmed();
    if (kind == QLatin1String("gioco")) {
        m.kind = GameMessage::Kind::Play;
        m.fields = rest;
        return m;
    }
    if (kind == QLatin1String("risposta"))
        m.kind = GameMessage::Kind::Start;
    m.seed = take_field(kCR, rest);
    m.name = take_field(kCR, rest);
    return m;
}

GameAction decide_game_action(const GameMessage &message, bool on_game_connection,
                              const std::function<bool(const QString &sender)> &may_start)
{
    switch (message.kind) {
    case GameMessage::Kind::Play:
        // Anything else speaking "gioco" is a stray.
        return on_game_connection ? GameAction::HandOn : GameAction::Drop;
    case GameMessage::Kind::Start:
        return may_start(message.name) ? GameAction::Start : GameAction::Drop;
    case GameMessage::Kind::Other:
        break;
    }
    return GameAction::Drop;
}

} // namespace qz
