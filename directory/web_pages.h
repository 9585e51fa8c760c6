#pragma once
#include "directory_config.h"
#include "player_store.h"
#include "rating_book.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace qz::directory {

// The server's own web page and its JSON: who is online and the rankings.
// Everything that came from outside is escaped; addresses and serials never
// appear. Whole replies are kept until the list or the ratings change.
class WebPages {
public:
    WebPages(const DirectoryConfig &config, const PlayerStore &store, const RatingBook &ratings);

    // The reply to a request line ("GET /..." with or without " HTTP/1.x"),
    // or nothing when the path is not one of ours.
    std::optional<QByteArray> answer(const QByteArray &line);
    // Whether `line` asks for one of these paths.
    static bool serves(const QByteArray &line) { return kind_of(line).has_value(); }

    static constexpr int kTopRows = 50;
    static constexpr int kOnlineShown = 300;   // names on the page
    static constexpr int kOnlineListed = 1000; // names in the JSON; both also give the count
    static QString escaped(const QString &text);
    static QString json_string(const QString &text);

private:
    enum class Kind { Page, ApiAll, ApiOnline, ApiRankings };
    static std::optional<Kind> kind_of(const QByteArray &line);
    struct Cached {
        quint64 version = ~0ull;
        QByteArray reply;  // for the page: up to the reader's place
        QByteArray tail;   // for the page: after it
        QByteArray rankings; // for the page: the family tables in `tail`, nobody's row marked
        QByteArray full;   // the whole HTTP reply for a reader who gave no name
    };
    quint64 version() const;
    QByteArray page(const QString &name);
    QByteArray api(Kind kind, const QString &name);
    QString online_html() const;
    // The family tables; the rows of the player `name` (any case) marked.
    QString rankings_html(const QString &name) const;
    QString place_html(const QString &name) const;
    QString online_json() const;
    QString rankings_json() const;
    QString places_json(const QString &name) const;

    const DirectoryConfig &config_;
    const PlayerStore &store_;
    const RatingBook &ratings_;
    QString template_, style_;
    Cached page_, api_[3];
};

// "HTTP/1.1 200 OK" and the usual headers around `body`.
QByteArray http_reply(const QByteArray &status, const QByteArray &type, const QByteArray &body);

} // namespace qz::directory
