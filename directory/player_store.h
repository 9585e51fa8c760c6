#pragma once
#include <QHash>
#include <QString>
#include <functional>
#include <list>
#include <optional>

namespace qz::directory {

struct PlayerRecord {
    QString serial;   // key: one entry per running program
    QString name;
    QString address;  // address listed to the other players
    quint16 port = 0;
    QString profile;
    QString source;   // address the registration came from
    qint64 last_seen = 0; // milliseconds on the server's clock
    // When this entry was first registered from this source, same clock:
    // how long the player can have been playing.
    qint64 listed_since = 0;
};

// A change to what is listed: an entry added or with new listed fields
// (`record` set), or an entry gone (`record` empty).
struct PlayerChange {
    QString serial;
    std::optional<PlayerRecord> record;
};

// Where the players present are kept. Single-threaded callers; a shared
// backend only has to honour the same contract, and report the changes made
// by every server that shares it.
class PlayerStore {
public:
    using ChangeListener = std::function<void(const PlayerChange &)>;

    virtual ~PlayerStore() = default;

    // One listener (the service that builds the list); told after every
    // change of a listed field, addition or removal. A plain touch is silent.
    void set_change_listener(ChangeListener listener) { listener_ = std::move(listener); }

    virtual std::optional<PlayerRecord> find(const QString &serial) const = 0;
    // Inserts or replaces the entry of `record.serial`; it becomes the most
    // recently seen.
    virtual void put(const PlayerRecord &record) = 0;
    // Marks the entry seen at `now`; false when there is none.
    virtual bool touch(const QString &serial, qint64 now) = 0;
    virtual bool remove(const QString &serial) = 0;
    // Drops every entry last seen before `cutoff`; returns how many.
    virtual int expire(qint64 cutoff) = 0;

    virtual int size() const = 0;
    virtual int count_from(const QString &source) const = 0;
    // Visits entries most recently seen first until `visit` returns false.
    virtual void for_each_recent(const std::function<bool(const PlayerRecord &)> &visit) const = 0;

    // Changes whenever an entry is added, removed or its listed fields change;
    // a plain touch only changes `recency()`.
    virtual quint64 revision() const = 0;
    virtual quint64 recency() const = 0;

protected:
    void notify(const PlayerChange &change) const
    {
        if (listener_)
            listener_(change);
    }

private:
    ChangeListener listener_;
};

class MemoryPlayerStore final : public PlayerStore {
public:
    std::optional<PlayerRecord> find(const QString &serial) const override;
    void put(const PlayerRecord &record) override;
    bool touch(const QString &serial, qint64 now) override;
    bool remove(const QString &serial) override;
    int expire(qint64 cutoff) override;
    int size() const override { return int(by_serial_.size()); }
    int count_from(const QString &source) const override { return per_source_.value(source); }
    void for_each_recent(const std::function<bool(const PlayerRecord &)> &visit) const override;
    quint64 revision() const override { return revision_; }
    quint64 recency() const override { return recency_; }

private:
    using List = std::list<PlayerRecord>;
    void erase(List::iterator it);

    List recent_;  // front: most recently seen
    QHash<QString, List::iterator> by_serial_;
    QHash<QString, int> per_source_;
    quint64 revision_ = 0;
    quint64 recency_ = 0;
};

} // namespace qz::directory
