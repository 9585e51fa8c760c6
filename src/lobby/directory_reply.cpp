/*
 * Reads a framed directory reply piece by piece: a magic word, an optional kind field, a six-digit
 * body length, then the body. The list and banner readers differ only in magic word, kind width
 * and header size. feed buffers until the header is in, checks it, then keeps at most the
 * announced body until enough characters have arrived. read_player_list and read_new_address split
 * a completed body into CR-ended fields.
 */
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

DirectoryReplyReader::Status DirectoryReplyReader::feed(QStringView piece)
{
    // Once complete or refused, the reader's status no longer changes, and later pieces are
    // ignored.
    if (m_status != Status::NeedMore)
        return m_status;
    // m_received counts every character, whether kept or not, and it alone decides completion.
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
        // Any surplus beyond the announced length is cut off when completion is reached.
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
    // The length sits right after magic and kind: for the banner that is 6 + 0 = 6, and for the
    // list 9 + 7 = 16, giving header sizes 12 and 22.
    m_body_length = lenient_number(m_buffer.mid(m_magic.size() + m_kind_size, kLengthSize));
    // A negative or oversized length refuses the reply and discards the buffer.
    if (m_body_length < 0 || m_body_length > kMaxBody) {
        m_status = Status::Refused;
        m_body_length = 0;
        m_buffer.clear();
        return;
    }
    m_header_read = true;
    // After the header is removed, only body characters remain in the buffer.
    m_buffer.remove(0, m_header_size);
    m_buffer.truncate(qsizetype(m_body_length));
}

namespace {

// The text from `at` to the next `separator`, moving `at` past it; a null
// text, `at` unchanged, when no separator follows (as take_field reads).
QString next_field(QStringView text, QChar separator, qsizetype &at)
{
    const qsizetype end = text.indexOf(separator, at);
    if (end < 0)
        return QString();
    QString field = text.sliced(at, end - at).toString();
    at = end + 1;
    return field;
}

} // namespace

PlayerList read_player_list(QString body)
{
    // Positions in the body, no copies of what is left.
    PlayerList list;
    const QStringView text(body);
    qsizetype at = 0;
    list.contact = next_field(text, QLatin1Char('\r'), at);
    list.web_site = next_field(text, QLatin1Char('\r'), at);
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\r'), at);
        // No CR ahead, or an empty line, ends the player list; anything after it is ignored.
        if (end <= at)
            break; // no more lines, or an empty one
        const QStringView line = text.sliced(at, end - at);
        at = end + 1;
        qsizetype field = 0;
        ListedPlayer player;
        // Names are cut to 10 characters. A field with no ';' after it comes back null.
        player.name = next_field(line, QLatin1Char(';'), field).left(10);
        player.ip = next_field(line, QLatin1Char(';'), field);
        player.port = next_field(line, QLatin1Char(';'), field);
        player.profile = next_field(line, QLatin1Char(';'), field);
        list.players.push_back(std::move(player));
    }
    return list;
}

NewAddress read_new_address(QString body)
{
    NewAddress a;
    const QStringView text(body);
    qsizetype at = 0;
    // The fields come in the order port, path, host, each ended by CR.
    a.port = next_field(text, QLatin1Char('\r'), at);
    a.path = next_field(text, QLatin1Char('\r'), at);
    a.host = next_field(text, QLatin1Char('\r'), at);
    return a;
}

} // namespace qz
