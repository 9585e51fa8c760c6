#include "directory_config.h"
#include "directory_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using namespace qz::directory;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarzetto-directory"));

    auto fail = [](const QString &message) {
        std::fputs(qPrintable(QStringLiteral("quarzetto-directory: %1\n").arg(message)), stderr);
        return 1;
    };

    QCommandLineParser parser;
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption config_option(QStringLiteral("config"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption listen_option(QStringLiteral("listen"), QString(), QStringLiteral("INDIRIZZO:PORTA"));
    parser.addOptions({help_option, config_option, listen_option});
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("argomenti non validi; vedere --help"));
    if (parser.isSet(help_option)) {
        std::fputs("Uso: quarzetto-directory [--config FILE] [--listen INDIRIZZO:PORTA]\n"
                   "Server della lista dei giocatori di Quarzetto.\n\n"
                   "  --config FILE             file di configurazione INI (vedere example.ini)\n"
                   "  --listen INDIRIZZO:PORTA  indirizzo e porta di ascolto; prevale sul file\n"
                   "                            (es. 0.0.0.0:80, 127.0.0.1:8080, [::]:80)\n"
                   "  -h, --help                mostra questo aiuto\n",
                   stdout);
        return 0;
    }

    DirectoryConfig config;
    QString error;
    if (parser.isSet(config_option) && !load_config(parser.value(config_option), config, error))
        return fail(error);
    if (parser.isSet(listen_option)
        && !parse_listen(parser.value(listen_option), config.listen_address, config.listen_port))
        return fail(QStringLiteral("--listen non valido: %1").arg(parser.value(listen_option)));

    DirectoryServer server(config);
    if (!server.listen(&error))
        return fail(QStringLiteral("impossibile ascoltare su %1:%2: %3")
                        .arg(config.listen_address.toString())
                        .arg(config.listen_port)
                        .arg(error));
    return app.exec();
}
