/*
 * Serves the directory's web page and three JSON paths. answer() sorts the request line with
 * kind_of, reads only the "nome" query item, then hands off to page() or api(). Each reply is
 * cached with version(), built from the store's revision and the ratings' version, and rebuilt
 * only when that differs. The page is kept split around its {{posto}} slot so a named reader's own
 * section and marked rows can be spliced in without rebuilding; the JSON keeps a brace-less
 * fragment so a reader's places can be appended.
 */
#include "web_pages.h"
#include "lobby/profile_labels.h"

#include <QFile>
#include <algorithm>
#include <QUrlQuery>
#include <cmath>

namespace qz::directory {

namespace {

QString read_resource(const QString &path)
{
    QFile f(path);
    // An unreadable resource gives an empty string rather than an error.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QByteArray kHtml = "text/html; charset=utf-8";
const QByteArray kJson = "application/json; charset=utf-8";

constexpr Family kAllFamilies[] = {Family::Briscola, Family::Scopa, Family::Tressette, Family::Traversone};

// The name a reader typed: at most a name's length, nothing else kept.
QString reader_name(const QUrlQuery &query)
{
    // Trimmed, then cut to ten characters: "  abcdefghijkl " becomes "abcdefghij".
    return query.queryItemValue(QStringLiteral("nome"), QUrl::FullyDecoded).trimmed().left(10);
}

} // namespace

QByteArray http_reply(const QByteArray &status, const QByteArray &type, const QByteArray &body)
{
    // Content-Length is the body's size in bytes, as the body is already encoded.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
             "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'\r\n"
             "Connection: close\r\n\r\n"
           + body;
}

WebPages::WebPages(const DirectoryConfig &config, const PlayerStore &store, const RatingBook &ratings)
    : config_(config), store_(store), ratings_(ratings)
{
    template_ = read_resource(QStringLiteral(":/web/pagina.html"));
    style_ = read_resource(QStringLiteral(":/web/stile.css"));
}

QString WebPages::escaped(const QString &text)
{
    QString out = text.toHtmlEscaped();
    // toHtmlEscaped leaves the apostrophe, so it is turned into a numeric reference here.
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    // Braces too: the template's place-holders are filled one after another.
    out.replace(QLatin1Char('{'), QStringLiteral("&#123;"));
    return out;
}

QString WebPages::json_string(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '"' || u == '\\')
            out += QLatin1Char('\\') + c;
        else if (u < 0x20 || u == '<' || u == '>' || u == '&' || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

quint64 WebPages::version() const
{
    // One number from both counters; a cache whose stored version is not this one is rebuilt, and
    // Cached starts at ~0 so the first request builds it.
    return store_.revision() * 1'000'003ull + ratings_.version();
}

std::optional<WebPages::Kind> WebPages::kind_of(const QByteArray &line)
{
    // Only GET of a path: "GET /api?nome=x HTTP/1.1" slices to "/api?nome=x HTTP/1.1", then drops
    // from the space and the query to leave "/api", which is ApiAll.
    if (!line.startsWith("GET /"))
        return std::nullopt;
    QByteArrayView target = QByteArrayView(line).sliced(4);
    const qsizetype space = target.indexOf(' ');
    if (space >= 0)
        target.truncate(space);
    const qsizetype mark = target.indexOf('?');
    const QByteArrayView path = mark < 0 ? target : target.first(mark);
    if (path == "/" || path == "/index.html")
        return Kind::Page;
    if (path == "/api/" || path == "/api")
        return Kind::ApiAll;
    if (path == "/api/giocatori")
        return Kind::ApiOnline;
    if (path == "/api/classifiche")
        return Kind::ApiRankings;
    return std::nullopt;
}

std::optional<QByteArray> WebPages::answer(const QByteArray &line)
{
    // Every directory request passes here first: the query is read only
    // for a path of ours.
    const std::optional<Kind> kind = kind_of(line);
    if (!kind)
        return std::nullopt;
    // The same cut as kind_of, this time to keep what follows the '?'.
    QByteArray target = line.mid(4);
    const qsizetype space = target.indexOf(' ');
    if (space >= 0)
        target.truncate(space);
    const qsizetype mark = target.indexOf('?');
    // Percent-decoding happens in reader_name, which asks for the fully decoded value.
    const QUrlQuery query(mark < 0 ? QString() : QString::fromLatin1(target.mid(mark + 1)));
    const QString name = reader_name(query);
    if (*kind == Kind::Page)
        return page(name);
    return api(*kind, name);
}

QByteArray WebPages::page(const QString &name)
{
    const quint64 v = version();
    if (page_.version != v) {
        QString html = template_;
        const int online = store_.size();
        // The download address wins over the general website when both are set.
        const QString website = config_.web_download.isEmpty() ? config_.website : config_.web_download;
        html.replace(QStringLiteral("{{stile}}"), style_);
        html.replace(QStringLiteral("{{numero_online}}"), QStringLiteral("(%1)").arg(online));
        html.replace(QStringLiteral("{{online}}"), online_html());
        // Built with no name, so no row is marked; kept so the same text can be found in the tail
        // and swapped for a marked one.
        const QString rankings = rankings_html(QString());
        html.replace(QStringLiteral("{{classifiche}}"), rankings);
        page_.rankings = rankings.toUtf8();
        html.replace(QStringLiteral("{{scarica}}"),
                     website.isEmpty() ? QString() : QStringLiteral(" da <strong>%1</strong>").arg(escaped(website)));
        html.replace(QStringLiteral("{{server}}"),
                     escaped(config_.web_server.isEmpty() ? QStringLiteral("l'indirizzo di questo sito")
                                                          : config_.web_server));
        html.replace(QStringLiteral("{{contatto}}"),
                     config_.contact.isEmpty() ? QString()
                                               : QStringLiteral("Scrivici: %1").arg(escaped(config_.contact)));
        // The reader's own place and name go between the two cached halves.
        const qsizetype at = html.indexOf(QStringLiteral("{{posto}}"));
        const qsizetype name_at = html.indexOf(QStringLiteral("{{nome}}"));
        // When {{posto}} is missing, or {{nome}} is missing or comes before it, nothing is split:
        // the whole page sits in reply, the tail is empty, and a named reader's place lands after
        // the page.
        if (at < 0 || name_at < at) {
            page_.reply = html.toUtf8();
            page_.tail.clear();
        } else {
            page_.reply = html.left(at).toUtf8();
            // 9 is the length of "{{posto}}", which is dropped from both halves.
            page_.tail = html.mid(at + 9).toUtf8();
        }
        QByteArray tail = page_.tail;
        // The tail is copied first because replace works in place and the cached tail must keep
        // {{nome}} for named readers.
        page_.full = http_reply("200 OK", kHtml, page_.reply + tail.replace("{{nome}}", QByteArray()));
        page_.version = v;
    }
    if (name.isEmpty())
        return page_.full;
    QByteArray tail = page_.tail;
    // The reader's rows in the family tables are marked as in their place.
    if (const qsizetype at = tail.indexOf(page_.rankings); at >= 0 && !page_.rankings.isEmpty())
        tail.replace(at, page_.rankings.size(), rankings_html(name).toUtf8());
    tail.replace("{{nome}}", escaped(name).toUtf8());
    // The reader's section goes where {{posto}} stood.
    return http_reply("200 OK", kHtml, page_.reply + place_html(name).toUtf8() + tail);
}

QString WebPages::online_html() const
{
    const ProfileLabels labels;
    QString out = QStringLiteral("<ul class=\"giocatori\">\n");
    int shown = 0, total = 0;
    // The callback keeps returning true past kOnlineShown, so total counts every record visited
    // while only the first 300 are written.
    store_.for_each_recent([&](const PlayerRecord &r) {
        ++total;
        if (shown >= kOnlineShown)
            return true;
        ++shown;
        QStringList profile;
        // Labels equal to "-" are left out; a name with none shows without the profile span.
        for (const QString &part : {labels.sex_of(r.profile), labels.age_of(r.profile), labels.region_of(r.profile)})
            if (part != QLatin1String("-"))
                profile << part;
        out += QStringLiteral("<li>") + escaped(r.name);
        if (!profile.isEmpty())
            out += QStringLiteral(" <span class=\"profilo\">") + escaped(profile.join(QStringLiteral(", ")))
                   + QStringLiteral("</span>");
        out += QStringLiteral("</li>\n");
        return true;
    });
    out += QStringLiteral("</ul>\n");
    // With nobody listed the empty list is replaced by the note, not shown.
    if (total == 0)
        return QStringLiteral("<p class=\"vuoto\">Nessuno in linea in questo momento.</p>\n");
    // E.g. 320 records: 300 names, then "e altri 20."
    if (total > shown)
        out += QStringLiteral("<p class=\"nota\">e altri %1.</p>\n").arg(total - shown);
    return out;
}

namespace {

// Rating and deviation are rounded to whole numbers; a marked row gets the class "tuo".
QString row_html(int place, const RatingEntry &e, bool mine)
{
    // One pass: a name holding "%1" stays as it is.
    return QStringLiteral("<tr%1><td class=\"posto\">%2</td><td>%3%4</td><td class=\"num\">%5</td>"
                          "<td class=\"num secondario\">%6</td><td class=\"num secondario\">%7</td></tr>\n")
        .arg(mine ? QStringLiteral(" class=\"tuo\"") : QString(), QString::number(place),
             WebPages::escaped(e.name), e.robot ? QStringLiteral("<span class=\"robot\">robot</span>") : QString(),
             QString::number(qRound(e.rating.rating)), QString::number(e.games),
             QString::number(qRound(e.rating.deviation)));
}

// The public table and, apart, the ratings still provisional: too few
// matches or opponents to say much.
struct Split {
    std::vector<const RatingEntry *> established, trial;
};

Split split(const std::vector<const RatingEntry *> &list)
{
    Split out;
    for (const RatingEntry *e : list)
        (provisional(*e) ? out.trial : out.established).push_back(e);
    return out;
}

const QString kTableHead = QStringLiteral(
    "<div class=\"tabella\"><table>\n<thead><tr><th class=\"posto\">#</th><th>Nome</th><th class=\"num\">Punti</th>"
    "<th class=\"num secondario\">Partite</th><th class=\"num secondario\">&plusmn;</th></tr></thead>\n<tbody>\n");

} // namespace

QString WebPages::rankings_html(const QString &name) const
{
    QString out;
    // Each family gets a heading whose id is its key; only established entries make the table, at
    // most kTopRows of them, and provisional ones are only counted.
    for (Family f : kAllFamilies) {
        const Split lists = split(ratings_.ranking(f));
        const auto &list = lists.established;
        out += QStringLiteral("<h3 id=\"%1\">%2</h3>\n").arg(family_key(f), escaped(family_title(f)));
        if (list.empty()) {
            out += QStringLiteral("<p class=\"vuoto\">Ancora nessuna classifica stabile.</p>\n");
        } else {
            out += kTableHead;
            for (int i = 0; i < int(list.size()) && i < kTopRows; ++i)
                out += row_html(i + 1, *list[size_t(i)],
                                !name.isEmpty() && list[size_t(i)]->name.compare(name, Qt::CaseInsensitive) == 0);
            out += QStringLiteral("</tbody></table></div>\n");
        }
        if (!lists.trial.empty())
            out += QStringLiteral("<p class=\"nota\">In prova (meno di %1 partite o di %2 avversari diversi): %3.</p>\n")
                       .arg(kEstablishedGames)
                       .arg(kEstablishedOpponents)
                       .arg(lists.trial.size());
    }
    return out;
}

QString WebPages::place_html(const QString &name) const
{
    QString rows;
    for (Family f : kAllFamilies) {
        const Split lists = split(ratings_.ranking(f));
        // Both lists are searched and the place is the position within its own list, so a
        // provisional entry's number counts only provisional ones.
        for (const auto *list : {&lists.established, &lists.trial})
            for (size_t i = 0; i < list->size(); ++i)
                if ((*list)[i]->name.compare(name, Qt::CaseInsensitive) == 0)
                    rows += row_html(int(i) + 1, *(*list)[i], true)
                                .replace(QStringLiteral("<td>"), QStringLiteral("<td>") + escaped(family_title(f))
                                                                     + (list == &lists.trial ? QStringLiteral(" (in prova)")
                                                                                             : QString())
                                                                     + QStringLiteral(": "));
    }
    QString out = QStringLiteral("<section id=\"posto\">\n<h2>Il posto di %1</h2>\n").arg(escaped(name));
    if (rows.isEmpty())
        out += QStringLiteral("<p class=\"vuoto\">Nessuna partita contata con questo nome.</p>\n");
    else
        out += kTableHead + rows + QStringLiteral("</tbody></table></div>\n");
    return out + QStringLiteral("</section>\n");
}

QString WebPages::online_json() const
{
    const ProfileLabels labels;
    QStringList items;
    store_.for_each_recent([&](const PlayerRecord &r) {
        // The cap is the smaller of the configured limit and kOnlineListed; returning false ends
        // the walk, while "in_linea" still gives the store's full size.
        if (items.size() >= std::min(config_.list_limit, kOnlineListed))
            return false;
        items << QStringLiteral("{\"nome\":%1,\"sesso\":%2,\"eta\":%3,\"regione\":%4}")
                     .arg(json_string(r.name), json_string(labels.sex_of(r.profile)),
                          json_string(labels.age_of(r.profile)), json_string(labels.region_of(r.profile)));
        return true;
    });
    return QStringLiteral("\"in_linea\":%1,\"giocatori\":[").arg(store_.size()) + items.join(QLatin1Char(','))
           + QLatin1Char(']');
}

namespace {

QString entry_json(int place, const RatingEntry &e)
{
    // Rounded like the table rows, plus wins and whether the rating is provisional.
    return QStringLiteral("{\"posto\":%1,\"nome\":%2,\"punti\":%3,\"deviazione\":%4,\"partite\":%5,\"vinte\":%6,"
                          "\"robot\":%7,\"provvisoria\":%8}")
        .arg(QString::number(place), WebPages::json_string(e.name), QString::number(qRound(e.rating.rating)),
             QString::number(qRound(e.rating.deviation)), QString::number(e.games), QString::number(e.wins),
             e.robot ? QStringLiteral("true") : QStringLiteral("false"),
             provisional(e) ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

QString WebPages::rankings_json() const
{
    QStringList families, trials;
    for (Family f : kAllFamilies) {
        const Split lists = split(ratings_.ranking(f));
        // Established rows go to "classifiche" and provisional ones to "provvisorie", each cut at
        // kTopRows; every family gets a key, with an empty array when it has no entries.
        for (auto [list, out] : {std::pair{&lists.established, &families}, std::pair{&lists.trial, &trials}}) {
            QStringList rows;
            for (int i = 0; i < int(list->size()) && i < kTopRows; ++i)
                rows << entry_json(i + 1, *(*list)[size_t(i)]);
            *out << json_string(family_key(f)) + QStringLiteral(":[") + rows.join(QLatin1Char(',')) + QLatin1Char(']');
        }
    }
    // A fragment without outer braces, so api() can wrap it or append to it.
    return QStringLiteral("\"classifiche\":{") + families.join(QLatin1Char(',')) + QStringLiteral("},\"provvisorie\":{")
           + trials.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString WebPages::places_json(const QString &name) const
{
    QStringList families;
    for (Family f : kAllFamilies) {
        const Split lists = split(ratings_.ranking(f));
        QStringList rows;
        // Unlike rankings_json there is no row cap here: every matching entry of either list is
        // included.
        for (const auto *list : {&lists.established, &lists.trial})
            for (size_t i = 0; i < list->size(); ++i)
                if ((*list)[i]->name.compare(name, Qt::CaseInsensitive) == 0)
                    rows << entry_json(int(i) + 1, *(*list)[i]);
        families << json_string(family_key(f)) + QStringLiteral(":[") + rows.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return QStringLiteral("\"posti\":{") + families.join(QLatin1Char(',')) + QLatin1Char('}');
}

QByteArray WebPages::api(Kind kind, const QString &name)
{
    // One cache slot per JSON kind: 0 all, 1 online, 2 rankings.
    Cached &c = api_[kind == Kind::ApiAll ? 0 : kind == Kind::ApiOnline ? 1 : 2];
    const quint64 v = version();
    if (c.version != v) {
        QString body;
        if (kind == Kind::ApiAll)
            body = online_json() + QLatin1Char(',') + rankings_json();
        else if (kind == Kind::ApiOnline)
            body = online_json();
        else
            body = rankings_json();
        c.reply = body.toUtf8();
        // The cached fragment stays brace-less so a named request can add "posti" before closing.
        c.full = http_reply("200 OK", kJson, "{" + c.reply + "}\n");
        c.version = v;
    }
    // The online list holds no ratings, so a name changes nothing there.
    if (name.isEmpty() || kind == Kind::ApiOnline)
        return c.full;
    // A named reply is built anew on each request; only its unnamed part comes from the cache.
    return http_reply("200 OK", kJson, "{" + c.reply + "," + places_json(name).toUtf8() + "}\n");
}

} // namespace qz::directory
