#pragma once
#include "directory_config.h"
#include "directory_request.h"
#include "player_list.h"
#include "player_store.h"
#include "rating_book.h"
#include "web_pages.h"

#include <QByteArray>
#include <QHostAddress>
#include <memory>

namespace qz::directory {

struct Outcome {
    QByteArray reply;  // empty (and no list): close without a reply; shared, sent as it is
    // The player list in its pieces, in place of `reply`, for a service that
    // hands it out so (see DirectoryService::set_list_in_parts).
    std::shared_ptr<const ListReply> list;
    // Set when a capped list left the requester out: the reply goes out as
    // `head`, `reply` past its own header, then `tail` (the requester's line).
    QByteArray head, tail;
    QString note;      // short Italian word for the log
    QString listed;    // address put in the list, when one was registered
    bool later = false; // the answer comes later, through the caller's `Later`
    bool quiet = false; // not worth a line in the log: said for this address within the minute

    // Everything that goes out, in one piece.
    QByteArray bytes() const
    {
        const QByteArray whole = list ? list->joined() : reply;
        return head.isEmpty() ? whole : head + whole.mid(head.size()) + tail;
    }
};

// The protocol decisions, free of sockets: what a valid request does to the
// store and what it is answered. `from` is the address the connection came
// from; `now` is milliseconds on the server's clock.
class DirectoryService {
public:
    DirectoryService(DirectoryConfig config, PlayerStore &store);
    ~DirectoryService();
    DirectoryService(const DirectoryService &) = delete;
    DirectoryService &operator=(const DirectoryService &) = delete;

    const DirectoryConfig &config() const { return config_; }
    // New texts, banner, bans and limits; the players stay.
    void reconfigure(DirectoryConfig config);

    // An outcome that cannot be known at once (a match report paired in a
    // shared store) comes back marked `later`, and goes to `later` when known.
    using Later = std::function<void(const Outcome &)>;
    Outcome handle(const Request &request, const QHostAddress &from, qint64 now, const Later &later = {});
    // Drops players not seen within the timeout.
    void expire(qint64 now);
    // Whole "players" reply of the current version; rebuilt only after a change.
    const QByteArray &players_reply() { return list_.reply(); }
    // Outcomes carry the player list as its shared pieces (`Outcome::list`)
    // rather than joined in one buffer: a sender that writes them as they
    // are saves copying the whole list after every change.
    void set_list_in_parts(bool on) { list_in_parts_ = on; }
    int listed_players() { return list_.listed(); }
    int list_builds() const { return list_.builds(); }
    // Answer to a health check: "ok" and the number of players; registers nobody.
    // `more`: further lines for the body.
    QByteArray health_reply(const QByteArray &more = {}) const;

    const QByteArray &banner_bytes() const { return banner_; }

    RatingBook &ratings() { return ratings_; }
    // Reports paired there from now on; the book becomes its copy. Null: here.
    void share_ratings(SharedRatings *shared) { shared_ = shared; }
    // The web page or its JSON for an HTTP request line, or nothing when the
    // path is not one of them.
    std::optional<QByteArray> web_answer(const QByteArray &line);
    // Whether `serial` is in the list, registered from `from`.
    bool listed_from(const QString &serial, const QHostAddress &from) const;
    // Serial of the player listed under this name and address, if any.
    QString serial_listed_as(const QString &name, const QString &address) const;
    // Changes whenever what the web page shows may have changed.
    quint64 page_version() const { return store_.revision() * 1'000'003ull + ratings_.version(); }

    // The reply to a match report: "quarzettoranking", the body length, then
    // the state ("contata", "attesa" or "rifiutata"), the rating and its
    // change, each ended by CR. To a copy that asks for `reasons`, a refusal
    // by the rules names its reason after the state, and a provisional
    // rating says "provvisoria" after the change.
    static QByteArray ranking_reply(const ReportOutcome &outcome, bool reasons = false);
    bool banned(const Request &request, const QHostAddress &from) const;

    // Address other players should use: the connection's own address when the
    // announced one is of a narrower scope (loopback or private behind NAT).
    static QString listed_address(const QString &announced, const QHostAddress &from);
    // IPv4-mapped IPv6 addresses become plain IPv4.
    static QHostAddress normalized(const QHostAddress &address);

private:
    enum class Registered { Added, Replaced, Refused };
    Registered register_player(const Request &request, const QHostAddress &from, qint64 now, QString &listed);

    void players_outcome(const Request &request, Outcome &out);
    void result_outcome(const Request &request, const QHostAddress &from, qint64 now, const Later &later,
                        Outcome &out);
    // A short tag of where a player registered from; players behind one
    // public address share it.
    QString place_of(const QString &serial, const QString &source) const;
    // The rules a single report can be judged by: a decided match's totals,
    // two places, both players listed long enough to have played it.
    Refusal rule_refusal(const MatchReport &report, const PlayerRecord &me, const PlayerRecord &them,
                         qint64 now) const;
    // True when a refusal from `source` was logged within the minute.
    bool quiet_refusal(const QString &source, qint64 now);

    DirectoryConfig config_;
    PlayerStore &store_;
    PlayerList list_;
    bool list_in_parts_ = false;
    QByteArray newaddr_;
    QByteArray banner_;
    RatingBook ratings_;
    SharedRatings *shared_ = nullptr;
    std::unique_ptr<WebPages> web_;
    // Follows a change of the store; true when the player's name is new.
    bool index_listing(const QString &serial, const PlayerRecord *record);
    struct Listing {
        QString name, address, source;
        QString keys[2];         // in listed_as_
        bool displaced = false;  // a key of it was taken by another serial
    };
    void claim(const QString &key, const QString &serial);
    QHash<QString, QString> listed_as_;   // name + address -> serial
    QHash<QString, Listing> listing_of_;  // by serial
    QHash<QString, qint64> refusal_logged_; // source -> last refusal logged
};

} // namespace qz::directory
