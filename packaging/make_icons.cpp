// Build-time tool: writes the program's icon at every hicolor size.
// Usage: quarzetto-make-icons OUTPUT_FOLDER NAME SIZE...
#include "cards/card_art.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    // Never shows a window: builds on machines without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: quarzetto-make-icons OUTPUT_FOLDER NAME SIZE...\n", stderr);
        return 2;
    }
    const QDir out(args.at(1));
    for (qsizetype i = 3; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "bad size: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = out.filePath(folder + QLatin1Char('/') + args.at(2) + QStringLiteral(".png"));
        if (!out.mkpath(folder) || !qz::art::app_icon(size).save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
