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

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Server della lista dei giocatori di Quarzetto."));
    parser.addHelpOption();
    const QCommandLineOption config_option(QStringLiteral("config"), QStringLiteral("File di configurazione INI."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption listen_option(QStringLiteral("listen"),
                                           QStringLiteral("Indirizzo e porta di ascolto (prevale sul file)."),
                                           QStringLiteral("INDIRIZZO:PORTA"));
    parser.addOption(config_option);
    parser.addOption(listen_option);
    parser.process(app);

    auto fail = [](const QString &message) {
        std::fputs(qPrintable(QStringLiteral("quarzetto-directory: %1\n").arg(message)), stderr);
        return 1;
    };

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
