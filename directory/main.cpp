/*
 * Starts the directory server. It parses the command line, builds the configuration from the
 * defaults, the INI file and the options, and picks an in-memory or Redis store. Ratings go to
 * Redis when the store is shared, or else to a SQLite file if one is configured. Only then does it
 * listen, start the optional relay and hand signals to the event loop: SIGHUP rebuilds the
 * configuration the same way and reloads it, while SIGTERM and SIGINT quit.
 */
#include "directory_config.h"
#include "directory_server.h"
#include "redis_ratings.h"
#include "redis_store.h"
#include "relay_server.h"
#include "signal_watch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <csignal>
#include <cstdio>

using namespace qz::directory;

int main(int argc, char *argv[])
{
    // Before any thread exists: these arrive through the watch below.
    SignalWatch::block({SIGHUP, SIGTERM, SIGINT});
    // Created before parsing, because the parser reads QCoreApplication::arguments().
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarzetto-directory"));

    // Prints the message to stderr and returns exit status 1, so that `return fail(...)` ends
    // main.
    auto fail = [](const QString &message) {
        std::fputs(qPrintable(QStringLiteral("quarzetto-directory: %1\n").arg(message)), stderr);
        return 1;
    };

    QCommandLineParser parser;
    // The descriptions are empty because the help text is written out by hand below.
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption config_option(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption listen_option(QStringLiteral("listen"), QString(), QStringLiteral("INDIRIZZO:PORTA"));
    const QCommandLineOption store_option(QStringLiteral("store"), QString(), QStringLiteral("URL"));
    parser.addOptions({help_option, config_option, listen_option, store_option});
    // Any positional argument is refused, as is an unknown option.
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("argomenti non validi; vedere --help"));
    if (parser.isSet(help_option)) {
        std::fputs("Uso: quarzetto-directory [--config FILE] [--listen INDIRIZZO:PORTA] [--store URL]\n"
                   "Server della lista dei giocatori di Quarzetto.\n\n"
                   "  --config FILE             file di configurazione INI (vedere example.ini)\n"
                   "  --listen INDIRIZZO:PORTA  indirizzo e porta di ascolto; prevale sul file\n"
                   "                            (es. 0.0.0.0:80, 127.0.0.1:8080, [::]:80)\n"
                   "  --store URL               dove tenere la lista: memory (predefinito) o\n"
                   "                            redis://127.0.0.1:6379/0, condivisa da più server\n"
                   "                            insieme alle classifiche\n"
                   "  -h, --help                mostra questo aiuto\n\n"
                   "SIGHUP rilegge il file di configurazione senza perdere la lista;\n"
                   "SIGTERM e SIGINT chiudono il server.\n",
                   stdout);
        return 0;
    }

    // An empty path means defaults plus command line only, and SIGHUP then has nothing to reread.
    const QString config_path = parser.isSet(config_option) ? parser.value(config_option) : QString();
    // The file over the defaults, then the command line over the file.
    auto read_config = [&](DirectoryConfig &config, QString &error) {
        // Reading stops at the first error and may leave `config` half filled, so callers drop it
        // on false. The same lambda serves SIGHUP, so --listen and --store override the file again
        // on every reload.
        if (!config_path.isEmpty() && !load_config(config_path, config, error))
            return false;
        if (parser.isSet(listen_option)
            && !parse_listen(parser.value(listen_option), config.listen_address, config.listen_port)) {
            error = QStringLiteral("--listen non valido: %1").arg(parser.value(listen_option));
            return false;
        }
        if (parser.isSet(store_option) && !parse_store_url(parser.value(store_option), config.store)) {
            error = QStringLiteral("--store non valido");
            return false;
        }
        return true;
    };

    DirectoryConfig config;
    QString error;
    if (!read_config(config, error))
        return fail(error);

    // A shared list needs a clock that every server reads alike.
    DirectoryServer::Clock clock;
    // The clock stays empty unless the store is Redis.
    std::unique_ptr<RedisPlayerStore> redis;
    if (config.store.kind == StoreConfig::Kind::Redis) {
        clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
        redis = std::make_unique<RedisPlayerStore>(config.store, clock);
    }
    // Taken before the move, because `redis` is empty once it is handed to the server.
    RedisPlayerStore *shared = redis.get();
    DirectoryServer server(config, std::move(redis), clock);
    if (shared) {
        // Ratings too go to Redis, so that every server shows one table.
        auto ratings = std::make_unique<RedisRatings>(*shared, server.service().ratings(), clock);
        ratings->set_log_sink([&server](const QString &line) { server.log(line); });
        server.share_ratings(std::move(ratings));
        shared->set_log_sink([&server](const QString &line) { server.log(line); });
        // Started only after its log sink is set, so any line that start writes reaches the
        // server's log.
        shared->start();
    } else if (!config.ratings_file.isEmpty()) {
        // Ratings and counted matches in the SQLite file.
        auto sqlite = std::make_unique<SqliteRatingStorage>(config.ratings_file);
        sqlite->set_log_sink([&server](const QString &line) { server.log(line); });
        // Failing to open the ratings ends the program before anything listens.
        if (!server.attach_ratings(std::move(sqlite), &error))
            return fail(QStringLiteral("classifiche: %1").arg(error));
    }
    if (!server.listen(&error))
        return fail(QStringLiteral("impossibile ascoltare su %1:%2: %3")
                        .arg(config.listen_address.toString())
                        .arg(config.listen_port)
                        .arg(error));

    // The relay only when its section turns it on; its settings stay until a restart.
    std::unique_ptr<RelayServer> relay;
    // Read from the startup configuration only; the reload handler below merely warns when it
    // differs.
    if (config.relay.enabled) {
        relay = std::make_unique<RelayServer>(config.relay);
        relay->set_log_sink([&server](const QString &line) { server.log(QStringLiteral("relay: ") + line); });
        // Ports only for players of the list, asking from where they registered.
        relay->set_listed([&server](const QString &serial, const QHostAddress &from) {
            // A relay port is granted only when the serial is listed from that very address.
            return server.service().listed_from(serial, from);
        });
        if (!relay->listen(&error))
            return fail(QStringLiteral("relay: impossibile ascoltare su %1:%2: %3")
                            .arg(config.relay.listen_address.toString())
                            .arg(config.relay.control_port)
                            .arg(error));
        // Attached only after the relay listens successfully; on failure main has already
        // returned.
        server.attach_relay(relay.get());
    }

    SignalWatch signals_in({SIGHUP, SIGTERM, SIGINT});
    // The server is the context object, so the handler runs on its thread.
    QObject::connect(&signals_in, &SignalWatch::received, &server, [&](int signal_number) {
        // SIGTERM and SIGINT stop the event loop, which makes app.exec return.
        if (signal_number != SIGHUP) {
            server.log(QStringLiteral("arresto richiesto (segnale %1)").arg(signal_number));
            QCoreApplication::quit();
            return;
        }
        if (config_path.isEmpty()) {
            server.log(QStringLiteral("SIGHUP: nessun file di configurazione da rileggere"));
            return;
        }
        // Starts from defaults, so a setting removed from the file goes back to its default
        // instead of keeping the old value.
        DirectoryConfig fresh;
        QString why;
        // server.reload runs only on a configuration that read cleanly; on either failure the
        // running one stays.
        if (!read_config(fresh, why) || !server.reload(fresh, &why)) {
            server.log(QStringLiteral("ricarica non riuscita, resta la configurazione precedente: %1").arg(why));
            return;
        }
        server.log(QStringLiteral("configurazione ricaricata da %1").arg(config_path));
        // `config` is never reassigned, so both notices always compare against the startup
        // settings and name the startup store.
        if (fresh.relay != config.relay)
            server.log(QStringLiteral("le impostazioni del relay cambiano solo al riavvio"));
        if (fresh.store.shown() != config.store.shown())
            server.log(QStringLiteral("l'archivio della lista cambia solo al riavvio: resta %1").arg(config.store.shown()));
    });
    // The event loop's exit code becomes the process's.
    return app.exec();
}
