#pragma once
#include <QString>
#include <vector>

namespace qz {

// A reply of the directory as the program reads it: a fixed header that
// starts with a key word and names the length of the body in six digits,
// then the body. Fed in any pieces; no socket.
class DirectoryReplyReader {
public:
    enum class Status { NeedMore, Complete, Refused };
    // Bodies announced larger than this are refused.
    static constexpr qint64 kMaxBody = 1'000'000;

    // "quarzetto", the kind in 7 characters, the length: the reply to "connect".
    static DirectoryReplyReader list();
    // "banner" and the length.
    static DirectoryReplyReader banner();

    int header_size() const { return m_header_size; }
    // True when `available` characters more are worth feeding: the header
    // is read only once it is whole.
    bool ready_for(qint64 available) const
    {
        return m_header_read || m_buffer.size() + available >= m_header_size;
    }

    // Takes the next piece. Once complete or refused, later pieces change
    // nothing: whatever follows the body is not read.
    Status feed(QStringView piece);
    Status status() const { return m_status; }
    bool header_read() const { return m_header_read; }

    // Once the header is read: its kind (list replies), the whole length.
    QString kind() const { return m_kind; }
    qint64 total() const { return m_header_size + m_body_length; }
    // Characters of the reply received so far, at most `total()`.
    qint64 done() const { return qBound<qint64>(0, m_received, total()); }
    // Characters still due; 0 or less once complete.
    qint64 left() const { return total() - m_received; }
    // Once complete: exactly the announced body.
    QString body() const { return m_buffer; }

private:
    DirectoryReplyReader(QLatin1String magic, int kind_size, int header_size);
    void read_header();

    QLatin1String m_magic;
    int m_kind_size;
    int m_header_size;
    Status m_status = Status::NeedMore;
    bool m_header_read = false;
    QString m_buffer;        // the header until it is read, then the body
    QString m_kind;
    qint64 m_body_length = 0;
    qint64 m_received = 0;
};

// The body of a "players" reply: contact address CR, web site CR, then one
// line per player "name;address;port;profile;" CR, until an empty line.
struct ListedPlayer {
    QString name; // at most 10 characters
    QString ip;
    QString port;
    QString profile;
};
struct PlayerList {
    QString contact;
    QString web_site;
    std::vector<ListedPlayer> players;
};
PlayerList read_player_list(QString body);

// The body of a "newaddr" reply: port CR, path CR, host CR.
struct NewAddress {
    QString port;
    QString path;
    QString host;
};
NewAddress read_new_address(QString body);

} // namespace qz
