#pragma once
#include <QString>

namespace qz {

inline constexpr int kPeerMessageSize = 150;
inline constexpr int kGameMessageSize = 50;
inline const QString kCR = QStringLiteral("\r");
inline const QString kChatEnd = QStringLiteral("\r.\r");

// First `width` characters of `text`, padded with blanks to exactly `width`.
QString pad_field(int width, const QString &text);

// Takes the text before the first `separator` out of `buffer` (separator
// included). When the separator is absent returns "" and leaves `buffer`.
QString take_field(const QString &separator, QString &buffer);

// Builds "kind CR f1 CR f2 CR ..." padded to `size`.
QString build_message(int size, const QString &kind, const QStringList &fields);

struct DirectoryRequest {
    QString path;     // server_path, written unchanged
    QString verb;     // connect, still, cancel, banner
    QString name;
    QString address;
    QString port;
    QString serial;
    QString profile;
};

// "GET " path "accedi.cgi?" verb "+" name "+" address "+" port "+" serial "+" profile CR LF
QString directory_request_line(const DirectoryRequest &r);

// Leading decimal number of `text` after leading blanks, as the directory
// headers are read; 0 when there is none. Never overflows.
qint64 lenient_number(const QString &text);

// Text <-> bytes in the Western European Windows code page (1252), one byte
// per character; characters it lacks go out as '?'.
QByteArray to_wire(const QString &text);
QString from_wire(const QByteArray &bytes);

} // namespace qz
