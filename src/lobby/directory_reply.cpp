#include "lobby/directory_reply.h"
#include "net/framing.h"

namespace qz {

namespace {
constexpr int kLengthSize = 6;
}

DirectoryReplyReader::DirectoryReplyReader(QLatin1String magic, int kind_size, int header_size)
    : m_magic(magic), m_kind_size(kind_size), m_header_size(header_size)
{
}

DirectoryReplyReader DirectoryReplyReader::list()
{
    return DirectoryReplyReader(QLatin1String("quarzetto"), 7, 22);
}

DirectoryReplyReader DirectoryReplyReader::banner()
{
    return DirectoryReplyReader(QLatin1String("banner"), 0, 12);
}

DirectoryReplyReader::Status DirectoryReplyReader::feed(const QString &piece)
{
    if (m_status != Status::NeedMore)
        return m_status;
    m_received += piece.size();
    // Nothing past the announced body is kept.
    const qint64 room = m_header_read ? m_body_length - m_buffer.size()
                                      : m_header_size + kMaxBody - m_buffer.size();
    m_buffer += piece.left(qsizetype(qMax<qint64>(0, room)));
    if (!m_header_read) {
        if (m_buffer.size() < m_header_size)
            return m_status;
        read_header();
        if (m_status == Status::Refused)
            return m_status;
    }
    if (m_received >= total()) {
        m_buffer.truncate(qsizetype(m_body_length));
        m_status = Status::Complete;
    }
    return m_status;
}

void DirectoryReplyReader::read_header()
{
    if (!m_buffer.startsWith(m_magic)) {
        m_status = Status::Refused;
        m_buffer.clear();
        return;
    }
    m_kind = m_buffer.mid(m_magic.size(), m_kind_size);
    m_body_length = lenient_number(m_buffer.mid(m_magic.size() + m_kind_size, kLengthSize));
    if (m_body_length < 0 || m_body_length > kMaxBody) {
        m_status = Status::Refused;
        m_body_length = 0;
        m_buffer.clear();
        return;
    }
    m_header_read = true;
    m_buffer.remove(0, m_header_size);
    m_buffer.truncate(qsizetype(m_body_length));
}

PlayerList read_player_list(QString body)
{
    PlayerList list;
    list.contact = take_field(kCR, body);
    list.web_site = take_field(kCR, body);
    for (;;) {
        QString line = take_field(kCR, body);
        if (line.isEmpty())
            break;
        ListedPlayer player;
        player.name = take_field(QStringLiteral(";"), line).left(10);
        player.ip = take_field(QStringLiteral(";"), line);
        player.port = take_field(QStringLiteral(";"), line);
        player.profile = take_field(QStringLiteral(";"), line);
        list.players.push_back(std::move(player));
    }
    return list;
}

NewAddress read_new_address(QString body)
{
    NewAddress a;
    a.port = take_field(kCR, body);
    a.path = take_field(kCR, body);
    a.host = take_field(kCR, body);
    return a;
}

} // namespace qz
