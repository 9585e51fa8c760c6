/*
 * Builds a program pair and an in-process directory server on loopback at a system-chosen port,
 * and points both programs at it with test settings. Helpers register a player through the list
 * window, route one program's proposal dialogs to a callback while keeping its previous modal
 * handling, and find a player's row in the call window.
 */
#include "support/directory_world.h"

#include "directory_server.h"
#include "lobby/server_dialog.h"
#include "social/answer_dialog.h"
#include "social/call_dialog.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace qz::test {

DirectoryWorld::DirectoryWorld() : DirectoryWorld(ProgramPair::Options{}) {}

// pair is declared before a and b, so the references bind to programs that already exist.
DirectoryWorld::DirectoryWorld(const ProgramPair::Options &options) : pair(options), a(*pair.A), b(*pair.B)
{
    directory::DirectoryConfig c;
    c.listen_address = QHostAddress::LocalHost;
    c.listen_port = 0;
    c.contact = QStringLiteral("posta@esempio.it");
    c.website = QStringLiteral("www.esempio.it");
    c.log_level = directory::LogLevel::Quiet;
    // Matches here are played by scripted hands, far faster than people can.
    for (qint64 &least : c.rating_rules.min_listed_secs)
        least = 0;
    server = std::make_unique<directory::DirectoryServer>(c);
    // Server log lines are discarded.
    server->set_log_sink([](const QString &) {});
    server->listen();
    int n = 0;
    // b is set up first, so b's serial is "1234567890" and a's is "1234567891".
    for (Program *p : {&b, &a}) {
        p->server_host = QStringLiteral("127.0.0.1");
        p->server_port = QString::number(server->port());
        p->server_path = QStringLiteral("/");
        p->serial = QStringLiteral("123456789%1").arg(n++);
        p->profile_code = QStringLiteral("21508");
        p->sound_on = false;
    }
}

DirectoryWorld::~DirectoryWorld() = default;

bool DirectoryWorld::register_player(Program &p)
{
    ServerDialog d(p.server_parts());
    d.load();
    // Waits up to 10 s for the dialog's reply; a timeout returns false without cancelling.
    if (!QTest::qWaitFor([&] { return d.reply_complete(); }, 10000))
        return false;
    d.cancel_button()->click();
    // True only when, after Cancel, the program's server_open is false.
    return !p.server_open;
}

void DirectoryWorld::answer_with(const std::function<void(AnswerDialog *)> &handle)
{
    auto before = b.dialogs.on_modal;
    // The previous hook is captured, so every dialog other than an AnswerDialog still goes where
    // it went before.
    b.dialogs.on_modal = [before, handle](QDialog *dialog) {
        if (auto *w = qobject_cast<AnswerDialog *>(dialog)) {
            QPointer<AnswerDialog> guard(w);
            // The handler runs from the event loop after on_modal returns, and the QPointer skips
            // it if the dialog has already been deleted.
            QTimer::singleShot(0, w, [guard, handle] {
                if (guard)
                    handle(guard);
            });
        } else if (before) {
            before(dialog);
        }
    };
}

int row_of(const CallDialog &d, const QString &name)
{
    for (int i = 0; i < d.giocatori->count(); ++i)
        if (d.giocatori->item(i)->data(Qt::UserRole + 1).toString().startsWith(name + QLatin1Char('\t')))
            return i;
    return -1;
}

} // namespace qz::test
