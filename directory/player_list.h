#pragma once
#include "player_store.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <list>
#include <memory>
#include <vector>

namespace qz::directory {

// One version of the "players" reply as the pieces it is made of: the header
// with the contact lines, then the groups' lines as the list keeps them. A
// change copies one group, not the whole list, and every send of a version
// shares its pieces.
struct ListReply {
    std::vector<QByteArray> parts;
    qsizetype size = 0;  // of all parts together

    QByteArray joined() const;
};

// The "players" reply kept ready. Lines sit in small groups, newest player
// first, so a player arriving, leaving or changing rebuilds one group; each
// version of the reply is then one buffer, never changed again, that every
// send of that version shares.
class PlayerList {
public:
    // What the list may hold (players and body bytes, both already within
    // the client's limits); `preamble` is the contact and web-site lines.
    void configure(const QByteArray &preamble, int max_players, qsizetype max_body_bytes);

    void put(const PlayerRecord &record);
    void remove(const QString &serial);
    int size() const { return int(index_.size()); }

    // The current version, built on first use after a change.
    const std::shared_ptr<const ListReply> &parts();
    // The same in one buffer, joined on first use.
    const QByteArray &reply();
    int listed() { parts(); return listed_; }
    int builds() const { return builds_; }
    // Whether `serial` made it into the current version (a capped list may
    // leave players out), and its line.
    bool is_listed(const QString &serial);
    QByteArray line_of(const QString &serial) const;

    static QByteArray line_for(const PlayerRecord &record);

private:
    struct Entry {
        size_t hash = 0;  // of the serial: a group is searched by this first
        QString serial;
        QByteArray line;
    };
    struct Group {
        std::vector<Entry> entries;  // newest first
        QByteArray bytes;            // the entries' lines, once rebuilt
        bool stale = true;
        int listed = 0;              // entries in the current version
    };
    using Groups = std::list<Group>;

    Entry *find(const QString &serial, Groups::iterator &group);
    void build();

    QByteArray preamble_;
    int max_players_ = 0;
    qsizetype max_body_bytes_ = 0;
    Groups groups_;
    QHash<QString, Groups::iterator> index_;
    std::shared_ptr<const ListReply> parts_;
    QByteArray reply_;
    bool joined_ = false;  // reply_ holds the current version
    bool stale_ = true;
    int listed_ = 0;
    int builds_ = 0;
};

} // namespace qz::directory
