/*
 * A fixed-size dialog that shows an incoming game proposal: the game, the opponent's name, sex,
 * age, region and introduction, with a grey bar that counts down. Pressing Accetta starts the
 * match; pressing Rifiuta, or letting the countdown run out, refuses it. While loaded, the dialog
 * marks the call's answer as open and registers itself as `m_parts.window`, and `unload` undoes
 * both. `m_answered` makes the first answer the only one and blocks closing the window before an
 * answer. Accepting connects the game link to the caller and deals the first hand; refusing sends
 * "rifiuto" to the caller's address.
 */
#include "social/answer_dialog.h"

#include "lobby/profile_labels.h"
#include "match/catalogue.h"
#include "match/match_control.h"
#include "net/call_state.h"
#include "net/game_link.h"
#include "net/peer_host.h"
#include "net/peer_service.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace qz {

namespace {

QLabel *make_label(QWidget *parent, const QString &text, int x, int y, int w, int h)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
    // Plain text, so that the opponent's profile strings show as written and are not read as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

AnswerDialog::AnswerDialog(const Parts &parts, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_parts(parts)
{
    setWindowTitle(QStringLiteral(" Proposta di gioco"));
    setFixedSize(294, 229);

    const QStringList captions = {QStringLiteral("partita a:"), QStringLiteral("contro:"), QStringLiteral("m/f:"),
                                  QStringLiteral("età:"), QStringLiteral("luogo:")};
    QLabel *values[5];
    QFont value_font = font();
    value_font.setPointSizeF(9.75);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
    // Five rows 22 pixels apart: a right-aligned caption at the left and a blue value beside it.
    for (int i = 0; i < 5; ++i) {
        make_label(this, captions.at(i), 16, 16 + 22 * i, 70, 20)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        values[i] = make_label(this, QString(), 96, 16 + 22 * i, 182, 20);
        values[i]->setFont(value_font);
        values[i]->setPalette(blue);
    }
    game_value = values[0];
    name_value = values[1];
    sex_value = values[2];
    age_value = values[3];
    region_value = values[4];
    intro_value = make_label(this, QString(), 8, 132, 278, 36);
    intro_value->setAlignment(Qt::AlignCenter);
    intro_value->setWordWrap(true);
    intro_value->setFont(value_font);
    intro_value->setPalette(blue);

    barra = new QFrame(this);
    // One pixel per tick: the bar's width is always the number of ticks left.
    barra->setGeometry(16, 176, kTicks, 7);
    barra->setAutoFillBackground(true);
    QPalette grey = barra->palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    barra->setPalette(grey);

    reject_button = new QPushButton(QStringLiteral("Rifiuta"), this);
    reject_button->setGeometry(16, 184, 72, 30);
    reject_button->setAutoDefault(false);
    accept_button = new QPushButton(QStringLiteral("Accetta"), this);
    accept_button->setGeometry(206, 184, 72, 30);
    accept_button->setDefault(true);

    // Never shown; it serves only as the list of game names, indexed by game code.
    gamelist = new QComboBox(this);
    gamelist->addItems(game_names());
    gamelist->hide();

    attesa.setInterval(kTickMs);
    connect(&attesa, &QTimer::timeout, this, &AnswerDialog::tick);
    connect(reject_button, &QPushButton::clicked, this, &AnswerDialog::refuse);
    connect(accept_button, &QPushButton::clicked, this, &AnswerDialog::accept_proposal);

    // Load
    m_loaded = true;
    m_countdown = kTicks;
    m_parts.call.answer_open = true;
    m_parts.window = this;
    const int code = m_parts.game.match.game_code;
    // A game code outside the list leaves the field empty.
    game_value->setText(code >= 0 && code < gamelist->count() ? gamelist->itemText(code) : QString());
    name_value->setText(m_parts.call.opponent_name);
    sex_value->setText(m_parts.labels.sex_of(m_parts.call.opponent_profile));
    age_value->setText(m_parts.labels.age_of(m_parts.call.opponent_profile));
    region_value->setText(m_parts.labels.region_of(m_parts.call.opponent_profile));
    intro_value->setText(m_parts.call.opponent_intro.toLower());
    attesa.start();
}

AnswerDialog::~AnswerDialog()
{
    unload();
}

// Runs both after an answer and from the destructor; `m_loaded` makes the second call stop the
// timer and nothing more.
void AnswerDialog::unload()
{
    attesa.stop();
    if (!m_loaded)
        return;
    m_loaded = false;
    m_parts.call.answer_open = false;
    // Cleared only if the slot still points at this dialog.
    if (m_parts.window == this)
        m_parts.window = nullptr;
}

void AnswerDialog::closeEvent(QCloseEvent *event)
{
    // Closing without an answer is ignored, so the window goes away only through a button or the
    // countdown.
    if (m_answered)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void AnswerDialog::tick()
{
    // After kTicks timeouts of kTickMs each, the bar is gone and the proposal is refused.
    --m_countdown;
    if (m_countdown > 0) {
        barra->resize(m_countdown, barra->height());
        return;
    }
    attesa.stop();
    refuse();
}

void AnswerDialog::refuse()
{
    if (m_answered)
        return;
    m_answered = true;
    attesa.stop();
    // A refusal that cannot be delivered is simply lost.
    m_parts.peers.open_outgoing(QStringLiteral("rifiuto"), m_parts.call.opponent_ip, m_parts.call.opponent_port,
                                m_parts.call.opponent_offer_half);
    unload();
    done(QDialog::Rejected);
}

void AnswerDialog::accept_proposal()
{
    if (m_answered)
        return;
    m_answered = true;
    attesa.stop();
    // Hidden at once, while the match is being set up behind it.
    hide();

    const Parts &p = m_parts;
    p.host.close_call_dialog();
    p.control.begin_match(0);
    // A negative result means the connection to the caller's game port could not be started; the
    // table is reset and no hand is dealt.
    if (p.link.connect_to_caller(p.call.opponent_ip, p.call.opponent_game_port) < 0) {
        p.host.reset_table();
    } else {
        p.game.hand_seed = p.control.new_seed();
        // A link that fails at once (refused) ends the game here, before
        // any card is dealt; otherwise the first hand is dealt at once,
        // while the link is still connecting.
        QCoreApplication::processEvents();
        p.control.deal_hand(p.game.hand_seed);
    }
    // Unloaded before `done`, so the call is no longer marked as answer-open once the dialog
    // returns.
    unload();
    done(QDialog::Accepted);
}

} // namespace qz
