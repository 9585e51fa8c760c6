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
    void set_blocked(int index, bool blocked);

    // name TAB sex TAB age TAB region, pieces out of range shown as "-"
    QString display_line(const QString &name, const QString &profile) const;

signals:
    void changed();
    // The click rule picked roster index `index` as chat recipient.
    void recipient_chosen(int index);

private:
    const ProfileLabels &m_labels;
    std::vector<RosterEntry> m_entries;
    std::vector<Item> m_items;
    int m_selected = -1;
    QString m_tag;
};

} // namespace qz
