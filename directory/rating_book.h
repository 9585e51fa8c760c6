#pragma once
#include "glicko2.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace qz::directory {

// Games rated together: the open versions share their game's rating.
enum class Family { Briscola = 0, Scopa = 1, Tressette = 2, Traversone = 3 };
constexpr int kFamilies = 4;
std::optional<Family> family_of_game(int game_code);
QString family_title(Family family);  // Italian, for the page
QString family_key(Family family);    // ASCII, for storage and the JSON

// What keeps a ranking from being farmed. A match counts only when both
// players had been listed at least as long as the shortest real match of
// its family takes, and within the caps: matches per pair of players a
// day, and per player and family an hour (more than anyone can play).
// The figures come from the shortest matches robots play on the rules,
// paced as real matches are (bench/bench_match_length).
struct RatingRules {
    // Seconds: the pauses after tricks alone, or the clicks of one hand.
    qint64 min_listed_secs[kFamilies] = {30, 10, 40, 40};
    int pair_per_day = 3;  // 0: no cap
    // An hour over the shortest match two quick people play, and more.
    int player_per_hour[kFamilies] = {60, 180, 45, 45};  // 0: no cap
};
inline constexpr qint64 kPairCapSecs = 24 * 3600;
inline constexpr qint64 kPlayerCapSecs = 3600;

// Why a report did not count, as the reply names it to a copy that asks.
enum class Refusal { None, SharedAddress, TooShort, Implausible, Replayed, OverCap };
QByteArray refusal_word(Refusal refusal);  // ASCII, empty for None

// Whether the totals are those of a decided match of `game`, `winner`
// (1: the reporter, 2: the opponent) as the reporter gave it.
bool totals_fit(int game, int winner, int my_total, int their_total);

// A rating shows in the public tables only once it rests on enough
// matches against enough different people.
inline constexpr int kEstablishedGames = 5;
inline constexpr int kEstablishedOpponents = 3;

struct RatingEntry {
    QString serial;  // the player's identity; never shown
    Family family = Family::Briscola;
    QString name;    // latest name it was seen under
    bool robot = false;
    Glicko2Rating rating;
    int games = 0;
    int wins = 0;
    qint64 updated = 0;  // seconds since the epoch
    // Opponents met, as "serial@place", each serial and place once, up to
    // kEstablishedOpponents of them: enough to know the rating is no
    // longer provisional.
    QString opponents;
};

bool provisional(const RatingEntry &entry);
// Adds the opponent to `entry.opponents` when both its serial and its
// place are new there.
void note_opponent(RatingEntry &entry, const QString &serial, const QString &place);

// A match as counted, kept so that a replayed report is known.
struct CountedMatch {
    QString key;       // both serials, game, match key and totals
    qint64 at = 0;     // seconds since the epoch
    QString serial_a, serial_b;
    int game = 0;
    int winner = 0;    // 1: a won, 2: b won, 0: even
    int total_a = 0, total_b = 0;
};

// One side's word on a finished match. The server fills in who the
// reporter and the opponent are from their registrations.
struct MatchReport {
    QString reporter;    // serial
    QString reporter_name;
    QString opponent;    // serial
    int game = 0;
    quint32 match_key = 0;  // both sides know it (the first hand's seed)
    int winner = 0;      // 1: reporter, 2: opponent, 0: even
    int my_total = 0, their_total = 0;
    bool robot = false;
    qint64 at = 0;       // milliseconds on the server's clock
    // Where each side registered from, as a short tag: the same for players
    // behind one public address.
    QString reporter_place, opponent_place;
};

// What a report must hold to be paired at all.
bool report_valid(const MatchReport &report);
// One counted match on both sides' entries: Glicko-2, games, wins, date.
// `winner` as the reporter (`mine`) gave it.
void apply_match(RatingEntry &mine, RatingEntry &their, int winner, qint64 wall_secs);

struct ReportOutcome {
    enum class Status { Waiting, Counted, Refused };
    Status status = Status::Refused;
    QString note;          // Italian, for the log
    double rating = 0;     // the reporter's, once counted
    double change = 0;
    bool provisional = false;  // the reporter's rating, once counted
    Refusal refusal = Refusal::None;  // why a report was refused by the rules
};

// Keeps the ratings and pairs the two reports of each match: a match counts
// once, when both sides agree within the window.
class RatingBook {
public:
    static constexpr qint64 kAgreementWindowMs = 10 * 60 * 1000;
    static constexpr qint64 kReplayMemorySecs = 48 * 3600;
    using Listener = std::function<void(const std::vector<RatingEntry> &, const CountedMatch &)>;

    explicit RatingBook(int max_pending = 20'000, int max_remembered = 200'000);

    // Told after every counted match with the two changed entries.
    void set_listener(Listener listener) { listener_ = std::move(listener); }
    // The caps; a book alone has none, the service hands it its own.
    void set_rules(const RatingRules &rules) { rules_ = rules; }
    const RatingRules &rules() const { return rules_; }
    // Loading at start-up or from a shared store.
    void load(const RatingEntry &entry);
    // An entry as a shared store has it: taken unless this book already
    // holds a later state (more games) of it; `force` takes it regardless.
    bool merge(const RatingEntry &entry, bool force = false);
    void load_match(const CountedMatch &match);
    void clear();

    // `now_ms` is the server's clock (for the window), `wall_secs` the date kept.
    ReportOutcome submit(const MatchReport &report, qint64 now_ms, qint64 wall_secs);
    // A player seen under a new name keeps their ratings under it.
    void rename(const QString &serial, const QString &name);
    void expire(qint64 now_ms);

    const RatingEntry *find(const QString &serial, Family family) const;
    // Highest first; ties by more games, then name.
    const std::vector<const RatingEntry *> &ranking(Family family) const;
    int pending() const { return int(pending_.size()); }
    int remembered() const { return int(counted_.size()); }
    quint64 version() const { return version_; }

    static QString match_key(const MatchReport &report);

private:
    // The caps and the match keys each player has had counted already.
    Refusal judge(const MatchReport &report, qint64 wall_secs);
    void note_counted(const QString &serial_a, const QString &serial_b, int game, quint32 match_key, qint64 wall_secs);
    void prune_caps(qint64 wall_secs);
    // Marks the match judged, forgetting old ones once the memory is full.
    void remember(const QString &key, qint64 now_ms);
    static QString entry_key(const QString &serial, Family family);
    RatingEntry &entry_for(const QString &serial, Family family);

    int max_pending_;
    int max_remembered_;
    QHash<QString, RatingEntry> entries_;   // serial + family
    QHash<QString, MatchReport> pending_;   // by reporter; one each
    QHash<QString, qint64> counted_;        // match key -> when
    QHash<QString, ReportOutcome> results_; // match key + reporter -> what they were told
    RatingRules rules_{{}, 0, {}};
    QHash<QString, QList<qint64>> recent_;  // pair or player -> when their matches counted (s)
    QHash<QString, qint64> seen_keys_;      // serial + match key -> when it counted (s)
    qint64 last_prune_secs_ = 0;
    Listener listener_;
    quint64 version_ = 0;
    qint64 last_expire_ms_ = 0;
    mutable quint64 sorted_version_[kFamilies] = {~0ull, ~0ull, ~0ull, ~0ull};
    mutable std::vector<const RatingEntry *> sorted_[kFamilies];
};

// Pairs the reports and keeps the ratings where several servers see them.
// The book of each server is then a copy kept current by the shared store.
class SharedRatings {
public:
    using Answer = std::function<void(const ReportOutcome &)>;
    virtual ~SharedRatings() = default;
    // The outcome at once, or nothing and `answer` called once later.
    virtual std::optional<ReportOutcome> submit(const MatchReport &report, qint64 now_ms, qint64 wall_secs,
                                                Answer answer) = 0;
};

} // namespace qz::directory
