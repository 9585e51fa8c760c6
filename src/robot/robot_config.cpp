/*
 * Turns the robot's INI text and command line into a `RobotConfig`. `parse_robot_config` walks the
 * text line by line, remembers the current `[section]`, joins it with each key as "section/key"
 * and hands the unquoted value to a setter from a fixed table. Each setter checks its value's
 * range or wire form before writing into a working copy, and that copy replaces the caller's
 * config only when every line has passed. `load_robot_config` feeds a file to that parser.
 * `parse_robot_arguments` applies the file first, then rewrites its options as INI lines and runs
 * them through the same parser, so they are checked alike and override the file.
 */
#include "robot/robot_config.h"
#include "robot/strategy.h"

#include <QCommandLineParser>
#include <QFile>
#include <functional>
#include <map>

namespace qz::robot {

namespace {

// Trims, then strips one pair of enclosing double quotes; inner quotes stay, and a lone '"' is
// kept because at least two characters are needed, so '  "a b"  ' becomes 'a b' with its inner
// space.
QString unquote(QString v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.front() == QLatin1Char('"') && v.back() == QLatin1Char('"'))
        v = v.mid(1, v.size() - 2);
    return v;
}

// A field of a wire message: printable one-byte characters, no '+' (the
// request line's separator), bounded.
bool wire_text(const QString &v, int max)
{
    // The length is counted in QChar units and checked before any character is scanned; an empty
    // string passes.
    if (v.size() > max)
        return false;
    // Rejects control characters, DEL, anything beyond one byte (above 255) and '+'.
    for (QChar c : v)
        if (c.unicode() > 255 || c.unicode() < 32 || c.unicode() == 127 || c == QLatin1Char('+'))
            return false;
    return true;
}

// Only whether the name parses matters; the filled `Level` is thrown away.
bool valid_level(const QString &v)
{
    Level l;
    return level_from_name(v.toStdString(), 100, l);
}

} // namespace

bool parse_host_port(const QString &text, QString &host, int &port)
{
    // The last colon is used so that a bracketed IPv6 host splits correctly: "[::1]:8080" gives
    // host "::1" and port 8080. A colon at index 0 means an empty host and is refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const int p = text.mid(colon + 1).toInt(&ok);
    if (!ok || p < 1 || p > 65535)
        return false;
    // `host` and `port` are written before the final emptiness check, so "[]:80" returns false
    // after overwriting both; callers relying on untouched outputs need a copy, as
    // `parse_robot_config` keeps.
    host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    port = p;
    return !host.isEmpty();
}

bool parse_robot_config(const QString &text, RobotConfig &config, QString &error)
{
    // Every setter writes into this copy, so a bad line anywhere leaves the caller's config
    // exactly as it was.
    RobotConfig c = config;
    using Setter = std::function<bool(const QString &)>;
    // The setters hold `target` by reference into `c`, so they are valid only during this call.
    auto integer = [](int &target, int lo, int hi) {
        return Setter([&target, lo, hi](const QString &v) {
            bool ok = false;
            const int n = v.toInt(&ok);
            if (!ok || n < lo || n > hi)
                return false;
            target = n;
            return true;
        });
    };
    auto seconds = [](int &target, double lo, double hi) {
        return Setter([&target, lo, hi](const QString &v) {
            bool ok = false;
            const double s = v.toDouble(&ok);
            // The negated range test also refuses NaN, which fails every comparison.
            if (!ok || !(s >= lo && s <= hi))
                return false;
            // Seconds become rounded milliseconds: "2.5" gives 2500 and "0.1" gives 100.
            target = int(s * 1000 + 0.5);
            return true;
        });
    };
    auto wire = [](QString &target, int max) {
        return Setter([&target, max](const QString &v) {
            if (!wire_text(v, max))
                return false;
            target = v;
            return true;
        });
    };
    // The table is the whole set of accepted keys; anything else is an error, not ignored. The
    // comma expressions in the inline setters assign only after every check has passed.
    const std::map<QString, Setter> keys = {
        {QStringLiteral("directory/server"),
         [&c](const QString &v) { return parse_host_port(v, c.directory_host, c.directory_port); }},
        {QStringLiteral("directory/path"), wire(c.path, 200)},
        {QStringLiteral("directory/keepalive_seconds"), seconds(c.keepalive_ms, 10, 3600)},
        {QStringLiteral("player/name"),
         [&c](const QString &v) { return !v.trimmed().isEmpty() && wire_text(v, 20) && (c.name = v, true); }},
        {QStringLiteral("player/profile"),
         [&c](const QString &v) { return v.size() == 5 && wire_text(v, 5) && (c.profile = v, true); }},
        {QStringLiteral("player/serial"),
         [&c](const QString &v) { return v.size() == 10 && wire_text(v, 10) && (c.serial = v, true); }},
        {QStringLiteral("player/intro"), wire(c.intro, 40)},
        {QStringLiteral("play/level"), [&c](const QString &v) { return valid_level(v) && (c.level = v, true); }},
        {QStringLiteral("play/move_ms"), integer(c.budget_ms, 1, 60000)},
        {QStringLiteral("play/pace_ms"), integer(c.pace_ms, 0, 60000)},
        {QStringLiteral("play/after_hand_seconds"), seconds(c.after_hand_ms, 0, 60)},
        {QStringLiteral("play/after_match_seconds"), seconds(c.after_match_ms, 0, 60)},
        {QStringLiteral("play/max_games"), integer(c.max_games, 1, 64)},
        {QStringLiteral("play/idle_game_seconds"), seconds(c.game_idle_ms, 10, 24 * 3600)},
        {QStringLiteral("network/idle_timeout_seconds"), seconds(c.idle_timeout_ms, 0.1, 600)},
        {QStringLiteral("network/relay"),
         [&c](const QString &v) {
             // A blank relay clears host and port, which returns the robot to the directory's own
             // relay.
             if (v.trimmed().isEmpty()) {
                 c.relay_host.clear();
                 c.relay_port = 0;
                 return true;
             }
             return parse_host_port(v, c.relay_host, c.relay_port);
         }},
        {QStringLiteral("network/router"),
         [&c](const QString &v) {
             if (v != QLatin1String("yes") && v != QLatin1String("no"))
                 return false;
             c.map_ports = v == QLatin1String("yes");
             return true;
         }},
    };

    QString section;
    int number = 0;
    // `number` counts every line, blank and comment lines included, so error messages point at the
    // line as it stands in the file.
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        ++number;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        // Keys before any section header become "/key", which is in no table entry, so they are
        // rejected.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Covers both a missing '=' and an empty key name.
        if (eq <= 0) {
            error = QStringLiteral("riga %1: atteso \"chiave = valore\"").arg(number);
            return false;
        }
        // A key given twice is not an error; the later line wins.
        const QString key = section + QLatin1Char('/') + line.left(eq).trimmed();
        const auto it = keys.find(key);
        if (it == keys.end()) {
            error = QStringLiteral("riga %1: chiave sconosciuta %2").arg(number).arg(key);
            return false;
        }
        // The value is everything after the first '=', so values may themselves contain '='.
        if (!it->second(unquote(line.mid(eq + 1)))) {
            error = QStringLiteral("riga %1: valore non valido per %2").arg(number).arg(key);
            return false;
        }
    }
    config = c;
    return true;
}

bool load_robot_config(const QString &path, RobotConfig &config, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("impossibile aprire \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    // Files larger than 1 MiB are refused before anything is read.
    if (file.size() > 1024 * 1024) {
        error = QStringLiteral("file di configurazione troppo grande");
        return false;
    }
    if (!parse_robot_config(QString::fromUtf8(file.readAll()), config, error)) {
        error = QStringLiteral("%1: %2").arg(path, error);
        return false;
    }
    return true;
}

bool parse_robot_arguments(const QStringList &arguments, RobotConfig &config, bool &help, QString &error)
{
    QCommandLineParser parser;
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption config_option(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption directory_option(QStringLiteral("directory"), QString(), QStringLiteral("HOST:PORT"));
    const QCommandLineOption path_option(QStringLiteral("path"), QString(), QStringLiteral("PREFIX"));
    const QCommandLineOption name_option(QStringLiteral("name"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption level_option(QStringLiteral("level"), QString(), QStringLiteral("LEVEL"));
    const QCommandLineOption no_router_option(QStringLiteral("no-router"), QString());
    const QCommandLineOption relay_option(QStringLiteral("relay"), QString(), QStringLiteral("HOST:PORT"));
    parser.addOptions({help_option, config_option, directory_option, path_option, name_option, level_option,
                       no_router_option, relay_option});
    // `QCommandLineParser` treats the first entry as the program name, so a placeholder is put in
    // front of the arguments.
    if (!parser.parse(QStringList{QStringLiteral("quarzetto-robot")} + arguments)
        || !parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("argomenti non validi; vedere --help");
        return false;
    }
    help = parser.isSet(help_option);
    // With help asked for, no file is loaded and no option is checked.
    if (help)
        return true;
    if (parser.isSet(config_option) && !load_robot_config(parser.value(config_option), config, error))
        return false;
    // The command line over the file, checked as the file's keys are.
    QString lines;
    if (parser.isSet(directory_option))
        lines += QStringLiteral("[directory]\nserver = %1\n").arg(parser.value(directory_option));
    // Quoting the value means `unquote` keeps its leading and trailing spaces, as it would for a
    // quoted value in the file.
    if (parser.isSet(path_option))
        lines += QStringLiteral("[directory]\npath = \"%1\"\n").arg(parser.value(path_option));
    if (parser.isSet(name_option))
        lines += QStringLiteral("[player]\nname = \"%1\"\n").arg(parser.value(name_option));
    if (parser.isSet(level_option))
        lines += QStringLiteral("[play]\nlevel = %1\n").arg(parser.value(level_option));
    if (parser.isSet(no_router_option))
        lines += QStringLiteral("[network]\nrouter = no\n");
    if (parser.isSet(relay_option))
        lines += QStringLiteral("[network]\nrelay = %1\n").arg(parser.value(relay_option));
    // The text holds a newline only when some option was added; with none, the config stays as the
    // file left it.
    if (lines.contains(QLatin1Char('\n'), Qt::CaseSensitive) && !parse_robot_config(lines, config, error)) {
        error = QStringLiteral("riga di comando: %1").arg(error);
        return false;
    }
    return true;
}

// The text a caller prints for --help.
QString robot_usage()
{
    return QStringLiteral(
        "Uso: quarzetto-robot [--config FILE] [--directory HOST:PORTA] [--path PREFISSO]\n"
        "                     [--name NOME] [--level LIVELLO] [--no-router] [--relay HOST:PORTA]\n"
        "Avversario automatico di Quarzetto: si iscrive alla lista dei giocatori\n"
        "e accetta le sfide a Briscola, Briscola scoperta, Scopa, Scopa scoperta,\n"
        "Scopone, Tressette e Traversone.\n\n"
        "  --config FILE             file di configurazione INI (vedere src/robot/example.ini)\n"
        "  --directory HOST:PORTA    server della lista (es. 127.0.0.1:8080)\n"
        "  --path PREFISSO           prefisso della richiesta (predefinito \"/\")\n"
        "  --name NOME               nome in lista (predefinito Robot)\n"
        "  --level LIVELLO           casuale | facile | medio | difficile (predefinito)\n"
        "  --no-router               non aprire le porte sul router (UPnP, NAT-PMP)\n"
        "  --relay HOST:PORTA        relay da usare se non si è raggiungibili da Internet\n"
        "                            (predefinito: quello offerto dal server della lista)\n"
        "  -h, --help                mostra questo aiuto\n\n"
        "SIGTERM e SIGINT lo tolgono dalla lista e lo chiudono.\n");
}

} // namespace qz::robot
