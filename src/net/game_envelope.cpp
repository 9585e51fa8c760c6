/*
 * Builds and reads the fixed 50-character game messages, cuts a connection's text into whole
 * messages, and decides what the link does with each one. `GameInbox` turns arriving text into
 * whole messages. `read_game_message` splits each one into kind, fields, seed and name.
 * `decide_game_action` then chooses among handing the message on, starting a game and dropping the
 * connection.
 */
#include "net/game_envelope.h"
#include "net/framing.h"

namespace qz {

QString start_message(const QString &seed, const QString &name)
{
    // "risposta", the seed and the name, padded or cut to 50 characters.
    return build_message(kGameMessageSize, QStringLiteral("risposta"), {seed, name});
}

QString game_message(const QStringList &fields)
{
    return build_message(kGameMessageSize, QStringLiteral("gioco"), fields);
}

bool is_seed_text(const QString &text)
{
    // "0" passes; "-1", "" and any text of ten or more characters do not.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

bool GameInbox::completes(qint64 bytes) const
{
    // For example, 30 characters held plus 20 more reach 50, so the caller reads. With fewer it
    // waits for a later arrival.
    return partial.size() + bytes >= kGameMessageSize;
}

void GameInbox::append(const QString &text)
{
    partial += text;
    // 120 characters give two whole messages, and 20 stay partial.
    while (partial.size() >= kGameMessageSize) {
        whole.push_back(partial.left(kGameMessageSize));
        partial.remove(0, kGameMessageSize);
    }
}

GameMessage read_game_message(const QString &message)
{
    // Fields end at a CR; a field without its CR reads as empty.
    GameMessage m;
    const QStringView all(message);
    const qsizetype kind_end = all.indexOf(QLatin1Char('\r'));
    // Without any CR the kind stays Other and every field stays empty.
    if (kind_end < 0)
        return m;
    // Trimmed, so blanks around the kind do not matter.
    const QStringView kind = all.first(kind_end).trimmed();
    if (kind == QLatin1String("gioco")) {
        m.kind = GameMessage::Kind::Play;
        // The rest is kept as it is, trailing padding included.
        m.fields = message.mid(kind_end + 1);
        return m;
    }
    // Any other kind still has its seed and name read but stays Other, so `decide_game_action`
    // drops it.
    if (kind == QLatin1String("risposta"))
        m.kind = GameMessage::Kind::Start;
    const qsizetype seed_end = all.indexOf(QLatin1Char('\r'), kind_end + 1);
    if (seed_end < 0)
        return m;
    m.seed = all.sliced(kind_end + 1, seed_end - kind_end - 1).toString();
    const qsizetype name_end = all.indexOf(QLatin1Char('\r'), seed_end + 1);
    if (name_end >= 0)
        m.name = all.sliced(seed_end + 1, name_end - seed_end - 1).toString();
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
        // `may_start` is called only for a Start message.
        return may_start(message.name) ? GameAction::Start : GameAction::Drop;
    case GameMessage::Kind::Other:
        break;
    }
    return GameAction::Drop;
}

} // namespace qz
