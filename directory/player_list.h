#pragma once
#include "player_store.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <list>
#include <vector>

namespace qz::directory {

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

    // The whole reply of the current version, built on first use after a change.
    const QByteArray &reply();
    int listed() { reply(); return listed_; }
    int builds() const { return builds_; }
    // Whether `serial` made it into the current version (a capped list may
    // leave players out), and its line.
    bool is_listed(const QString &serial);
    QByteArray line_of(const QString &serial) const;

    static QByteArray line_for(const PlayerRecord &record);

private:
    struct Entry {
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
    QByteArray reply_;
    bool stale_ = true;
    int listed_ = 0;
    int builds_ = 0;
};

} // namespace qz::directory
