/*
 * Builds two Program instances for tests and plays both halves of an accepted proposal between
 * them. make gives each program its own settings file, zero-length motion, started listeners and
 * dialog hooks that answer boxes and inputs at once and close score sheets after a delay.
 * start_game fills A's proposal record and B's opponent fields, then has B connect and deal while
 * the caller's event loop runs.
 */
#include "support/program_pair.h"

#include "match/match_control.h"
#include "match/score_sheet.h"
#include "net/game_link.h"
#include "net/resume_wire.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

namespace qz::test {

ProgramPair::ProgramPair() : ProgramPair(Options{}) {}

ProgramPair::ProgramPair(const Options &options)
{
    A = make(m_dir.filePath(QStringLiteral("a.conf")), QStringLiteral("Alice"), options);
    B = make(m_dir.filePath(QStringLiteral("b.conf")), QStringLiteral("Bruno"), options);
}

ProgramPair::~ProgramPair()
{
    // Drop the links first so neither side reacts to the other going away.
    if (A)
        A->TCPgame.destroy_all_but_zero();
    if (B)
        B->TCPgame.destroy_all_but_zero();
    A.reset();
    B.reset();
}

std::unique_ptr<Program> ProgramPair::make(const QString &file, const QString &name, const Options &options)
{
    Program::Options po;
    po.settings_file = file;
    po.create_window = options.create_window;
    po.clock = options.clock;
    auto p = std::make_unique<Program>(po);
    p->motion.step_ms = 0;
    p->motion.pause_scale = 0;
    p->choose_speed(6);
    p->player_name = name;
    p->start_listening();

    // The lambda captures this, so message_answer is read when each box appears, and a test may
    // change it between steps.
    p->dialogs.answer_message = [this](const Dialogs::Message &m) {
        return m.buttons == Dialogs::YesNo ? message_answer : int(Dialogs::AnswerOk);
    };
    p->dialogs.answer_input = [](const QString &, const QString &, const QString &proposed, bool *accepted) {
        if (accepted)
            *accepted = true;
        return proposed;
    };
    const int delay = options.score_sheet_close_ms;
    // delay is captured by value because options is only a reference; close_score_sheets, read
    // through this, is checked when each sheet opens.
    p->dialogs.on_modal = [this, delay](QDialog *dialog) {
        auto *sheet = qobject_cast<ScoreSheet *>(dialog);
        if (!sheet || !close_score_sheets)
            return;
        // The sheet is the timer's context and the QPointer guards it, so a sheet closed and
        // deleted before the delay ends is never touched.
        QPointer<ScoreSheet> guard(sheet);
        QTimer::singleShot(delay, sheet, [guard] {
            if (guard)
                guard->close();
        });
    };
    return p;
}

QString ProgramPair::a_game_port() const
{
    return QString::number(A->TCPgame.local_port(0));
}

bool ProgramPair::start_game(int code, const QString &seed, int timeout_ms)
{
    // A called B before: only then does A's game link take B's start.
    const QString half = offer_resume ? new_identity_half(*QRandomGenerator::system()) : QString();
    A->note_proposal_at(QStringLiteral("127.0.0.1"), B->player_name, A->clock.elapsed_ms(), half,
                        QString::number(B->WS.local_port(0)));
    A->match.game_code = qint16(code);
    B->match.game_code = qint16(code);
    B->opponent_name = A->player_name;
    B->opponent_ip = QStringLiteral("127.0.0.1");
    B->opponent_port = QString::number(A->WS.local_port(0));
    B->opponent_game_port = caller_game_port.isEmpty() ? a_game_port() : caller_game_port;
    B->opponent_offer_half = half;
    B->opponent_offer_version = offer_version;

    B->close_call_dialog();
    B->match_control->begin_match(0);
    // A negative result means B could not reach the caller's game link, and nothing is dealt.
    if (B->game_link->connect_to_caller(B->opponent_ip, B->opponent_game_port) < 0)
        return false;
    B->hand_seed = seed;
    B->match_control->deal_hand(seed);
    // qWaitFor keeps the event loop running, which A needs in order to receive B's start message.
    return QTest::qWaitFor([this] { return A->game_in_progress(); }, timeout_ms);
}

bool told_game_lost(const Program &p)
{
    for (const Dialogs::Message &m : p.dialogs.shown)
        if (m.title == QLatin1String(" Partita interrotta") && m.icon == Dialogs::Error
            && m.text == QStringLiteral("Impossibile proseguire la partita.\rProvare a ricontattare il giocatore."))
            return true;
    return false;
}

} // namespace qz::test
