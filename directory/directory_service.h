#pragma once
#include "directory_config.h"
#include "directory_request.h"
#include "player_store.h"

#include <QByteArray>
#include <QHostAddress>

namespace qz::directory {

struct Outcome {
    QByteArray reply;  // empty: close without a reply
    QString note;      // short Italian word for the log
    QString listed;    // address put in the list, when one was registered
};

// The protocol decisions, free of sockets: what a valid request does to the
// store and what it is answered. `from` is the address the connection came
// from; `now` is milliseconds on the server's clock.
class DirectoryService {
public:
    DirectoryService(DirectoryConfig config, PlayerStore &store);
    const DirectoryConfig &config() const { return config_; }

    Outcome handle(const Request &request, const QHostAddress &from, qint64 now);
    // Drops players not seen within the timeout.
    void expire(qint64 now);
    // Whole "players" reply; rebuilt only when the list changed.
    QByteArray players_reply(qint64 now);
    int listed_players() const { return listed_count_; }
    int list_builds() const { return builds_; }

    const QByteArray &banner_bytes() const { return banner_; }
    bool banned(const Request &request, const QHostAddress &from) const;

    // Address other players should use: the connection's own address when the
    // announced one is of a narrower scope (loopback or private behind NAT).
    static QString listed_address(const QString &announced, const QHostAddress &from);
    // IPv4-mapped IPv6 addresses become plain IPv4.
    static QHostAddress normalized(const QHostAddress &address);

private:
    enum class Registered { Added, Replaced, Refused };
    Registered register_player(const Request &request, const QHostAddress &from, qint64 now, QString &listed);

    const DirectoryConfig config_;
    PlayerStore &store_;
    QByteArray newaddr_;
    QByteArray banner_;

    QByteArray players_;
    quint64 built_revision_ = 0;
    quint64 built_recency_ = 0;
    qint64 built_at_ = 0;
    int listed_count_ = 0;
    int builds_ = 0;
};

} // namespace qz::directory
