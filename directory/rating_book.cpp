/*
 * Keeps Glicko-2 ratings per player and game family and decides which match reports count. A match
 * counts only when both players report it within the agreement window with the same normalized
 * key. submit then has judge check the replay memory and the per-pair and per-player caps before
 * apply_match updates both entries. Every judged key is remembered with the answer given to each
 * side, so repeats get the same reply, and counted matches feed the cap counters and the listener.
 * ranking sorts each family on demand, again only after version_ has moved.
 */
#include "rating_book.h"
#include "games/rules/game.h"

#include <algorithm>

namespace qz::directory {

// Several game codes share a family; any other code gives nullopt, which report_valid rejects.
std::optional<Family> family_of_game(int game_code)
{
    switch (game_code) {
    case 0:
    case 1: return Family::Briscola;
    case 2:
    case 3:
    case 4: return Family::Scopa;
    case 5: return Family::Tressette;
    case 6: return Family::Traversone;
    default: return std::nullopt;
    }
}

// Values outside the named families get an empty string.
QString family_title(Family family)
{
    switch (family) {
    case Family::Briscola: return QStringLiteral("Briscola");
    case Family::Scopa: return QStringLiteral("Scopa e Scopone");
    case Family::Tressette: return QStringLiteral("Tressette");
    case Family::Traversone: return QStringLiteral("Traversone");
    }
    return QString();
}

QString family_key(Family family)
{
    switch (family) {
    case Family::Briscola: return QStringLiteral("briscola");
    case Family::Scopa: return QStringLiteral("scopa");
    case Family::Tressette: return QStringLiteral("tressette");
    case Family::Traversone: return QStringLiteral("traversone");
    }
    return QString();
}

QByteArray refusal_word(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: return QByteArray();
    case Refusal::SharedAddress: return QByteArrayLiteral("indirizzo");
    case Refusal::TooShort: return QByteArrayLiteral("breve");
    case Refusal::Implausible: return QByteArrayLiteral("punteggio");
    case Refusal::Replayed: return QByteArrayLiteral("ripetuta");
    case Refusal::OverCap: return QByteArrayLiteral("limite");
    }
    return QByteArray();
}

// winner 1 means the reporter's total won. With a target of 21, a Tressette result of 22 to 11
// fits: the winner reached the target, the loser is lower, and 33 is a multiple of 11. In
// Traversone the side that reached the target is the loser.
bool totals_fit(int game, int winner, int my_total, int their_total)
{
    if (winner != 1 && winner != 2)
        return false;  // a decided match has a winner
    const int target = rules::match_target(game);
    const int won = winner == 1 ? my_total : their_total, lost = winner == 1 ? their_total : my_total;
    if (target <= 0 || won < 0 || lost < 0)
        return false;
    switch (game) {
    case 0:
    case 1: return won == target && lost < target;  // hands won: the third decides
    case 5: return won >= target && lost < won && (won + lost) % 11 == 0;  // 11 points a hand
    case 6: return lost >= target && won < lost && (won + lost) % 11 == 0;  // penalties: lower wins
    default: return won >= target && lost < won;
    }
}

// An entry stays provisional until it has both enough games and enough distinct opponents.
bool provisional(const RatingEntry &entry)
{
    return entry.games < kEstablishedGames
           || entry.opponents.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < kEstablishedOpponents;
}

// Opponents are kept as space-separated "serial@place" words, up to kEstablishedOpponents of them.
// A new one that shares a serial or a place with a known word is not added, so several opponents
// from one place count once.
void note_opponent(RatingEntry &entry, const QString &serial, const QString &place)
{
    if (serial.isEmpty() || place.isEmpty())
        return;
    const QStringList known = entry.opponents.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (known.size() >= kEstablishedOpponents)
        return;
    for (const QString &k : known)
        if (k.section(QLatin1Char('@'), 0, 0) == serial || k.section(QLatin1Char('@'), 1) == place)
            return;
    entry.opponents = (known + QStringList{serial + QLatin1Char('@') + place}).join(QLatin1Char(' '));
}

// winner 0 is a draw, which apply_match scores as 0.5.
bool report_valid(const MatchReport &r)
{
    return family_of_game(r.game) && r.reporter != r.opponent && r.winner >= 0 && r.winner <= 2;
}

void apply_match(RatingEntry &mine, RatingEntry &their, int winner, qint64 wall_secs)
{
    // Both updates use the ratings from before the match, so the second does not see the first's
    // result.
    const Glicko2Rating before_mine = mine.rating, before_their = their.rating;
    const double my_score = winner == 1 ? 1.0 : winner == 2 ? 0.0 : 0.5;
    mine.rating = glicko2_update(before_mine, {{before_their, my_score}});
    their.rating = glicko2_update(before_their, {{before_mine, 1.0 - my_score}});
    for (auto [entry, score] : {std::pair{&mine, my_score}, std::pair{&their, 1.0 - my_score}}) {
        ++entry->games;
        // A draw adds a game but no win.
        if (score == 1.0)
            ++entry->wins;
        entry->updated = wall_secs;
    }
}

RatingBook::RatingBook(int max_pending, int max_remembered)
    : max_pending_(max_pending), max_remembered_(max_remembered)
{
}

QString RatingBook::entry_key(const QString &serial, Family family)
{
    return serial + QLatin1Char('/') + QString::number(int(family));
}

// Orders the two serials and swaps the totals and the winner to match, so both reports of one
// match give one key. If A sorts first and reports a 3 to 1 win over B while B reports a 1 to 3
// loss, both keys hold A, B, game, match key, winner 1 and totals 3 and 1.
QString RatingBook::match_key(const MatchReport &r)
{
    const bool first = r.reporter < r.opponent;
    const QString &a = first ? r.reporter : r.opponent;
    const QString &b = first ? r.opponent : r.reporter;
    const int total_a = first ? r.my_total : r.their_total;
    const int total_b = first ? r.their_total : r.my_total;
    int winner = 0;
    if (r.winner != 0)
        winner = (r.winner == 1) == first ? 1 : 2;
    return QStringLiteral("%1:%2:%3:%4:%5:%6:%7")
        .arg(a, b).arg(r.game).arg(r.match_key).arg(winner).arg(total_a).arg(total_b);
}

// Inserts without comparing, replacing any entry for the same serial and family.
void RatingBook::load(const RatingEntry &entry)
{
    entries_.insert(entry_key(entry.serial, entry.family), entry);
    ++version_;
}

// A stored entry with more games is kept unless force is set; an equal game count is replaced.
bool RatingBook::merge(const RatingEntry &entry, bool force)
{
    const QString key = entry_key(entry.serial, entry.family);
    const auto it = entries_.constFind(key);
    if (!force && it != entries_.cend() && it->games > entry.games)
        return false;
    entries_.insert(key, entry);
    ++version_;
    return true;
}

void RatingBook::load_match(const CountedMatch &match)
{
    if (counted_.size() < max_remembered_)
        counted_.insert(match.key, 0);  // pruned first once the memory is full
    // The caps and the keys seen go on across a restart.
    bool ok = false;
    // Field 3 of the normalized key is the players' own match key, which the seen-key memory is
    // rebuilt from.
    const quint32 key = match.key.section(QLatin1Char(':'), 3, 3).toUInt(&ok);
    if (ok && !match.serial_a.isEmpty() && !match.serial_b.isEmpty())
        note_counted(match.serial_a, match.serial_b, match.game, key, match.at);
}

void RatingBook::clear()
{
    entries_.clear();
    ++version_;
}

RatingEntry &RatingBook::entry_for(const QString &serial, Family family)
{
    const QString key = entry_key(serial, family);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        RatingEntry e;
        e.serial = serial;
        e.family = family;
        it = entries_.insert(key, e);
    }
    return it.value();
}

void RatingBook::rename(const QString &serial, const QString &name)
{
    if (entries_.isEmpty())
        return; // every registration passes here
    // version_ moves only when a name really changes, so rankings are not sorted again for
    // nothing.
    for (int f = 0; f < kFamilies; ++f) {
        const auto it = entries_.find(entry_key(serial, Family(f)));
        if (it != entries_.end() && it->name != name) {
            it->name = name;
            ++version_;
        }
    }
}

// Also runs at once when now_ms is below the last run, as after the clock steps back; only pending
// reports older than the agreement window are dropped.
void RatingBook::expire(qint64 now_ms)
{
    // Once a second at most: every request passes here.
    if (now_ms - last_expire_ms_ < 1000 && now_ms >= last_expire_ms_)
        return;
    last_expire_ms_ = now_ms;
    if (pending_.isEmpty())
        return; // begin() would make the empty table real
    for (auto it = pending_.begin(); it != pending_.end();)
        it = now_ms - it->at > kAgreementWindowMs ? pending_.erase(it) : std::next(it);
}

namespace {

// Gives the same tag whichever serial comes first, so both players share one pair counter.
QString pair_tag(const QString &a, const QString &b)
{
    return a < b ? QStringLiteral("p:") + a + QLatin1Char(':') + b : QStringLiteral("p:") + b + QLatin1Char(':') + a;
}

// Keyed by family, so all games of one family share a player's count; the game must have a family.
QString player_tag(const QString &serial, int game)
{
    return QStringLiteral("h:") + serial + QLatin1Char('/') + QString::number(int(*family_of_game(game)));
}

// Uses the players' own match key, not the normalized key, so a key is tied to each player on its
// own.
QString seen_tag(const QString &serial, quint32 match_key)
{
    return serial + QLatin1Char(':') + QString::number(match_key);
}

// Keeps the newer half of a table of times that is full of recent ones.
template <typename Table>
void drop_older_half(Table &table)
{
    std::vector<qint64> times;
    times.reserve(size_t(table.size()));
    for (qint64 t : std::as_const(table))
        times.push_back(t);
    // nth_element finds the middle time, and every entry at or below it is erased, ties included:
    // times 1, 2, 3 and 4 give a middle of 3 and keep only 4.
    std::nth_element(times.begin(), times.begin() + qsizetype(times.size() / 2), times.end());
    const qint64 middle = times[times.size() / 2];
    for (auto it = table.begin(); it != table.end();)
        it = it.value() <= middle ? table.erase(it) : std::next(it);
}

} // namespace

void RatingBook::note_counted(const QString &serial_a, const QString &serial_b, int game, quint32 match_key,
                              qint64 wall_secs)
{
    // Games without a family are not counted anywhere.
    if (!family_of_game(game))
        return;
    recent_[pair_tag(serial_a, serial_b)].append(wall_secs);
    recent_[player_tag(serial_a, game)].append(wall_secs);
    recent_[player_tag(serial_b, game)].append(wall_secs);
    // Each match adds two tags, so the limit is twice the match memory.
    if (seen_keys_.size() >= 2 * qsizetype(max_remembered_))
        drop_older_half(seen_keys_);
    seen_keys_.insert(seen_tag(serial_a, match_key), wall_secs);
    seen_keys_.insert(seen_tag(serial_b, match_key), wall_secs);
}

void RatingBook::prune_caps(qint64 wall_secs)
{
    // Once a minute at most: the caps count whole minutes anyway.
    if (wall_secs - last_prune_secs_ < 60 && wall_secs >= last_prune_secs_)
        return;
    last_prune_secs_ = wall_secs;
    for (auto it = recent_.begin(); it != recent_.end();) {
        // Pair tags are trimmed to the pair window and player tags to the player window; lists
        // left empty are erased.
        const qint64 span = it.key().startsWith(QLatin1String("p:")) ? kPairCapSecs : kPlayerCapSecs;
        it->removeIf([&](qint64 t) { return wall_secs - t >= span; });
        it = it->isEmpty() ? recent_.erase(it) : std::next(it);
    }
    // Seen keys are forgotten once the replay memory has passed.
    for (auto it = seen_keys_.begin(); it != seen_keys_.end();)
        it = wall_secs - it.value() >= kReplayMemorySecs ? seen_keys_.erase(it) : std::next(it);
}

Refusal RatingBook::judge(const MatchReport &r, qint64 wall_secs)
{
    prune_caps(wall_secs);
    // Either player reusing a match key within the replay memory is refused, even against another
    // opponent.
    if (seen_keys_.contains(seen_tag(r.reporter, r.match_key)) || seen_keys_.contains(seen_tag(r.opponent, r.match_key)))
        return Refusal::Replayed;
    // Counts only times inside the span, since pruning can run up to a minute late.
    const auto counted_within = [&](const QString &tag, qint64 span) {
        int n = 0;
        for (qint64 t : recent_.value(tag))
            n += wall_secs - t < span ? 1 : 0;
        return n;
    };
    // A cap of zero or less turns that check off.
    if (rules_.pair_per_day > 0
        && counted_within(pair_tag(r.reporter, r.opponent), kPairCapSecs) >= rules_.pair_per_day)
        return Refusal::OverCap;
    // family_of_game has a value here because submit checks report_valid before judge is reached.
    const int per_hour = rules_.player_per_hour[int(*family_of_game(r.game))];
    if (per_hour > 0
        && (counted_within(player_tag(r.reporter, r.game), kPlayerCapSecs) >= per_hour
            || counted_within(player_tag(r.opponent, r.game), kPlayerCapSecs) >= per_hour))
        return Refusal::OverCap;
    return Refusal::None;
}

void RatingBook::remember(const QString &key, qint64 now_ms)
{
    if (counted_.size() >= max_remembered_) {
        // counted_ holds milliseconds, so the replay memory, kept in seconds, is scaled for the
        // cutoff.
        const qint64 cutoff = now_ms - kReplayMemorySecs * 1000;
        for (auto it = counted_.begin(); it != counted_.end();)
            it = it.value() < cutoff ? counted_.erase(it) : std::next(it);
        // Still full of recent matches: forget the older half all the same.
        if (counted_.size() >= max_remembered_)
            drop_older_half(counted_);
        // results_ keys are the match key, '>' and a serial; answers for keys that were forgotten
        // go with them.
        for (auto it = results_.begin(); it != results_.end();)
            it = counted_.contains(it.key().section(QLatin1Char('>'), 0, 0)) ? std::next(it) : results_.erase(it);
    }
    // Inserted after pruning, so the new key is never among those dropped.
    counted_.insert(key, now_ms);
}

ReportOutcome RatingBook::submit(const MatchReport &report, qint64 now_ms, qint64 wall_secs)
{
    ReportOutcome out;
    const std::optional<Family> family = family_of_game(report.game);
    if (!report_valid(report)) {
        out.note = QStringLiteral("resoconto non valido");
        return out;
    }
    const QString key = match_key(report);
    if (counted_.contains(key)) {
        // Asked again after it was judged: the same answer, nothing changes.
        const auto told = results_.constFind(key + QLatin1Char('>') + report.reporter);
        if (told != results_.cend()) {
            out = *told;
            out.note = told->status == ReportOutcome::Status::Counted ? QStringLiteral("già contata")
                                                                        : QStringLiteral("già rifiutata");
        } else {
            out.note = QStringLiteral("già contata, ripetizione ignorata");
        }
        return out;
    }

    auto theirs = pending_.find(report.opponent);
    // An opponent's report that has passed the window is thrown away before any matching.
    if (theirs != pending_.end() && now_ms - theirs->at > kAgreementWindowMs) {
        pending_.erase(theirs);
        theirs = pending_.end();
    }
    // With no counterpart that names this reporter, this report waits and replaces any earlier
    // pending report of the same reporter.
    if (theirs == pending_.end() || theirs->opponent != report.reporter) {
        const auto mine = pending_.find(report.reporter);
        if (mine != pending_.end() && match_key(*mine) == key && now_ms - mine->at <= kAgreementWindowMs) {
            out.status = ReportOutcome::Status::Waiting;
            out.note = QStringLiteral("in attesa dell'avversario (ripetuto)");
            return out;  // a repeat does not move the window
        }
        // The pending cap applies only to reporters with nothing pending, so a reporter can always
        // replace their own report.
        if (mine == pending_.end() && pending_.size() >= max_pending_) {
            out.note = QStringLiteral("troppi resoconti in attesa, ignorato");
            return out;
        }
        MatchReport kept = report;
        kept.at = now_ms;
        pending_.insert(report.reporter, kept);
        out.status = ReportOutcome::Status::Waiting;
        out.note = QStringLiteral("in attesa dell'avversario");
        return out;
    }
    // On disagreement both reports are dropped, so both players must report again.
    if (match_key(*theirs) != key) {
        pending_.erase(theirs);
        pending_.remove(report.reporter);
        out.note = QStringLiteral("resoconti discordanti, nulla contato");
        return out;
    }

    // Copied before erase invalidates theirs.
    const MatchReport other = *theirs;
    pending_.erase(theirs);
    pending_.remove(report.reporter);

    // Refusals are remembered as well, and both sides get the same outcome.
    if (const Refusal why = judge(report, wall_secs); why != Refusal::None) {
        // Judged once: a repeat of either report is told the same.
        remember(key, now_ms);
        out.refusal = why;
        out.note = why == Refusal::Replayed ? QStringLiteral("chiave della partita già vista, non contata")
                                            : QStringLiteral("oltre il limite di partite, non contata");
        results_.insert(key + QLatin1Char('>') + report.reporter, out);
        results_.insert(key + QLatin1Char('>') + report.opponent, out);
        return out;
    }

    RatingEntry &mine = entry_for(report.reporter, *family);
    RatingEntry &their = entry_for(report.opponent, *family);
    // Kept so each side can be told its own change in rating.
    const Glicko2Rating before_mine = mine.rating, before_their = their.rating;
    apply_match(mine, their, report.winner, wall_secs);
    mine.name = report.reporter_name;
    mine.robot = report.robot;
    their.name = other.reporter_name;
    their.robot = other.robot;
    // Each side records the other with the place that the other reported for itself.
    note_opponent(mine, report.opponent, other.reporter_place);
    note_opponent(their, report.reporter, report.reporter_place);
    ++version_;
    note_counted(report.reporter, report.opponent, report.game, report.match_key, wall_secs);
    remember(key, now_ms);
    ReportOutcome told_mine{ReportOutcome::Status::Counted, QString(), mine.rating.rating,
                            mine.rating.rating - before_mine.rating, provisional(mine)};
    ReportOutcome told_their{ReportOutcome::Status::Counted, QString(), their.rating.rating,
                             their.rating.rating - before_their.rating, provisional(their)};
    results_.insert(key + QLatin1Char('>') + report.reporter, told_mine);
    results_.insert(key + QLatin1Char('>') + report.opponent, told_their);

    if (listener_) {
        // The counted match is handed on in key order, with serial_a the smaller serial and winner
        // and totals swapped to match.
        const bool first = report.reporter < report.opponent;
        CountedMatch m;
        m.key = key;
        m.at = wall_secs;
        m.serial_a = first ? report.reporter : report.opponent;
        m.serial_b = first ? report.opponent : report.reporter;
        m.game = report.game;
        m.winner = report.winner == 0 ? 0 : ((report.winner == 1) == first ? 1 : 2);
        m.total_a = first ? report.my_total : report.their_total;
        m.total_b = first ? report.their_total : report.my_total;
        listener_({mine, their}, m);
    }
    // The reporter gets the outcome for their own entry.
    out = told_mine;
    out.note = QStringLiteral("partita contata");
    return out;
}

const RatingEntry *RatingBook::find(const QString &serial, Family family) const
{
    // Returns null when the player has no entry in that family.
    const auto it = entries_.constFind(entry_key(serial, family));
    return it == entries_.cend() ? nullptr : &it.value();
}

const std::vector<const RatingEntry *> &RatingBook::ranking(Family family) const
{
    const int f = int(family);
    // Rebuilt only after version_ has moved since this family was last sorted; entries with no
    // games are left out.
    if (sorted_version_[f] != version_) {
        auto &list = sorted_[f];
        list.clear();
        for (const RatingEntry &e : entries_)
            if (e.family == family && e.games > 0)
                list.push_back(&e);
        // Highest rating first, then more games, then name in ascending order.
        std::sort(list.begin(), list.end(), [](const RatingEntry *a, const RatingEntry *b) {
            if (a->rating.rating != b->rating.rating)
                return a->rating.rating > b->rating.rating;
            if (a->games != b->games)
                return a->games > b->games;
            return a->name < b->name;
        });
        sorted_version_[f] = version_;
    }
    return sorted_[f];
}

} // namespace qz::directory
