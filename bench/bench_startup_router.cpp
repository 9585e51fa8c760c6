// Start-up with a router in mind: time from the program object's creation
// to the main window shown (which the router must not delay), and to the
// mapper's first answer. Run it where the network is what you want to
// measure, e.g. inside a namespace behind a router:
//   ip netns exec HOME env QT_QPA_PLATFORM=offscreen bench_startup_router [runs]
// One line per run, then the medians.
#include "app/lifecycle.h"
#include "app/program.h"
#include "app/sheet.h"
#include "lobby/router_ports.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

static qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    std::vector<qint64> shown, settled;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir dir;
        QElapsedTimer t;
        t.start();
        qz::Program program({dir.filePath(QStringLiteral("q.ini")), nullptr, true});
        // The start-up's own steps up to the window, as Lifecycle runs them.
        program.start_listening();
        program.lifecycle->read_settings();
        qz::start_router_ports(program.self_address, program.settings);
        program.sheet->show_centred();
        QCoreApplication::processEvents();
        const qint64 window = t.elapsed();
        qint64 mapped = -1;
        QString what = QStringLiteral("no mapper");
        if (const qz::PortMapper *mapper = program.self_address.mapper()) {
            QEventLoop loop;
            QObject::connect(mapper, &qz::PortMapper::changed, &loop, &QEventLoop::quit);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            if (mapper->state() == qz::PortMapper::State::Working)
                loop.exec();
            mapped = t.elapsed();
            const qz::PortMapping &m = mapper->mapping();
            what = m.holds() ? QStringLiteral("mapped %1 %2:%3/%4").arg(m.method, m.external_ip).arg(m.peer_port).arg(m.game_port)
                             : QStringLiteral("not mapped: ") + mapper->last_note();
        }
        std::printf("run %d: window shown %lld ms, router answered %lld ms (%s)\n", run + 1, (long long)window,
                    (long long)mapped, qPrintable(what));
        std::fflush(stdout);
        shown.push_back(window);
        settled.push_back(mapped);
    }
    std::printf("median: window shown %lld ms, router answered %lld ms\n", (long long)median(shown),
                (long long)median(settled));
    return 0;
}
