#pragma once
#include <QObject>
#include <QString>
#include <vector>

namespace qz {

struct ProfileLabels;

struct RosterEntry {
    QString name;        // roster_name
    QString ip;          // roster_ip
    QString port;        // roster_port
    qint16 blocked = 0;  // roster_blocked: 0, or -1 (all bits set) when blocked
    QString line;        // roster_line: name TAB sex TAB age TAB region
};

// The table of known players plus the sorted recipients list `players`
// (item text = name, item data = roster index).
class Roster : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString text;
        int data = 0;
    };

    // Outsiders must not grow the table without end: a directory list is
    // taken up to kMaxListed players, and messages from unknown senders add
    // at most kMaxStrangers entries between two lists (further unknown
    // senders are not admitted).
    static constexpr int kMaxListed = 5000;
    static constexpr int kMaxStrangers = 200;

    explicit Roster(const ProfileLabels &labels, QObject *parent = nullptr);

    const std::vector<RosterEntry> &entries() const { return m_entries; }
    RosterEntry *entry(int index);
    const RosterEntry *entry(int index) const;
    qint16 roster_count() const { return qint16(m_entries.size()); }

    // `players`, sorted by name (case-insensitive, stable)
    const std::vector<Item> &players() const { return m_items; }
    int selected_position() const { return m_selected; } // -1: none
    int selected_roster_index() const;                    // -1: none
    QString players_tag() const { return m_tag; }
    void set_players_tag(const QString &tag) { m_tag = tag; }
    // Selecting runs the click rule (chat recipient when the tag is "recip").
    void select_position(int position);
    int position_of_roster_index(int index) const;

    void clear(); // empties `players`, roster_count 0
    int add_player(const QString &name, const QString &ip, const QString &port, const QString &profile);
    struct Player {
        QString name, ip, port, profile;
    };
    // clear() then add_player() for each, in order, sorting `players` once:
    // a long list from the directory must not cost a sorted insert each.
    void replace_all(const std::vector<Player> &players);
    bool admit_sender(const QString &name, const QString &ip, const QString &port);
    // True when the table holds `name` at exactly `ip` and `port`.
    bool lists(const QString &name, const QString &ip, const QString &port) const;
    int strangers() const { return m_strangers; }

    // Tells a mirror of `players` what the last change did: the items
    // changed `items_revision()` times so far, and when the latest change
    // was one insertion it went to `last_insert_position()` (else -1).
    quint64 items_revision() const { return m_revision; }
    int last_insert_position() const { return m_last_insert; }
    void set_blocked(int index, bool blocked);

    // name TAB sex TAB age TAB region, pieces out of range shown as "-"
    QString display_line(const QString &name, const QString &profile) const;

signals:
    void changed();
    // The click rule picked roster index `index` as chat recipient.
    void recipient_chosen(int index);

private:
    int insert_player(const QString &name, const QString &ip, const QString &port, const QString &profile);
    void items_replaced();

    const ProfileLabels &m_labels;
    int m_strangers = 0;
    quint64 m_revision = 0;
    int m_last_insert = -1;
    std::vector<RosterEntry> m_entries;
    std::vector<Item> m_items;
    int m_selected = -1;
    QString m_tag;
};

} // namespace qz
