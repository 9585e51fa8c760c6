/*
 * A fixed-size window that fetches the player list from the directory. load opens slot 0 of
 * m_login, and on_connected sends the presence "connect" request. on_data feeds each arrival to a
 * DirectoryReplyReader while a bar tracks progress, and finish_reply hands the body to
 * read_players or read_newaddr. m_complete and m_failed keep later data or closes from changing a
 * finished or failed fetch, and unload undoes load by clearing server_open. After a list is read,
 * the window asks, where it can, whether others reach the player and shows the result in a second
 * label.
 */
#include "lobby/server_dialog.h"
#include "lobby/chat_recipient.h"
#include "lobby/player_identity.h"
#include "lobby/banner.h"
#include "lobby/presence.h"
#include "lobby/relay_use.h"
#include "lobby/request_line.h"
#include "lobby/roster.h"
#include "lobby/router_ports.h"
#include "net/call_state.h"
#include "net/framing.h"
#include "net/self_address.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/settings_store.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace qz {

ServerDialog::ServerDialog(const Parts &parts, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_parts(parts)
{
    setWindowTitle(QStringLiteral(" Lista dei giocatori"));
    setFixedSize(261, 175);

    m_status_label = new QLabel(this);
    m_status_label->setTextFormat(Qt::PlainText); // carries the player's name
    m_status_label->setWordWrap(true);
    m_status_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = m_status_label->font();
    font.setPointSizeF(9.75);
    m_status_label->setFont(font);
    m_status_label->setGeometry(16, 12, 229, 88);

    // Where the bar was: the status above is full with the list's text.
    m_reach_label = new QLabel(this);
    m_reach_label->setTextFormat(Qt::PlainText);
    m_reach_label->setWordWrap(true);
    m_reach_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont small = m_reach_label->font();
    small.setPointSizeF(8);
    m_reach_label->setFont(small);
    m_reach_label->setGeometry(8, 134, 245, 38);
    // The reach label stays hidden until set_reach_line gives it text.
    m_reach_label->hide();

    m_cancel = new QPushButton(QStringLiteral("Annulla"), this);
    m_cancel->setGeometry(93, 104, 75, 25);
    // Cancel, and OK after a finished reply, both unload the connection before closing the dialog.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        unload();
        accept();
    });

    m_bordo = new QFrame(this);
    m_bordo->setFrameShape(QFrame::Box);
    m_bordo->setGeometry(31, 138, 121, 17);
    m_bordo->hide();
    m_barra = new QWidget(this);
    QPalette white = m_barra->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_barra->setPalette(white);
    m_barra->setAutoFillBackground(true);
    // The bar starts empty; on_data widens it as the reply body arrives.
    m_barra->setGeometry(32, 139, 0, 16);
    m_barra->hide();

    set_status(QStringLiteral("Sto contattando il server..."));

    connect(&m_login, &SocketArray::connected, this, &ServerDialog::on_connected);
    connect(&m_login, &SocketArray::send_complete, this, &ServerDialog::on_sent);
    connect(&m_login, &SocketArray::data_arrival, this, &ServerDialog::on_data);
    // Any socket error becomes a failure, which fail ignores once the reply is complete.
    connect(&m_login, &SocketArray::error, this, [this](int, int) { fail(); });
    connect(&m_login, &SocketArray::closed, this, &ServerDialog::on_closed);
    connect(&reach(), &ReachCheck::finished, this, &ServerDialog::on_reach);
    if (m_parts.relay)
        connect(m_parts.relay, &RelayUse::refused, this, [this](const QString &text) {
            set_reach_line(text);
        });
    // The router answered after the list came: ask again whether others reach us.
    connect(&m_parts.self, &SelfAddress::changed, this, [this] {
        const Announced now = m_parts.self.announced();
        // m_checked holds the address last checked, so an unchanged announcement asks nothing
        // again. A running check is marked for a rerun rather than started twice. Before any list
        // is shown no check is made, since read_players starts the first one.
        if (now.ip == m_checked.ip && now.peer_port == m_checked.peer_port && now.game_port == m_checked.game_port)
            return; // the router gave up: nothing new to ask
        if (reach().running())
            m_check_again = true;
        else if (!m_list_text.isEmpty())
            check_reach();
    });
}

ServerDialog::~ServerDialog()
{
    unload();
}

void ServerDialog::load()
{
    m_loaded = true;
    // server_open marks the fetch in the call state until unload clears it. m_loaded makes unload
    // clear it only after a load.
    m_parts.call.server_open = true;
    m_reply = DirectoryReplyReader::list();
    m_login.add_member();
    m_login.set_tag(0, QStringLiteral("0"));
    // When the connection cannot even be started, slot 0 is destroyed and an error box is shown;
    // the status text stays as it was.
    if (!m_login.connect_to(0, effective_server_host(m_parts.me), effective_server_port(m_parts.me))) {
        m_login.destroy(0);
        m_parts.dialogs.message(Dialogs::Error, QStringLiteral(" No route to host"),
                                QStringLiteral("Nessuna via verso l'host"));
    }
}

void ServerDialog::unload()
{
    m_login.destroy(0);
    // Resetting the reader drops any partial header or body, so a later load starts clean.
    m_reply = DirectoryReplyReader::list();
    if (m_loaded) {
        m_loaded = false;
        m_parts.call.server_open = false;
    }
}

int ServerDialog::bar_width() const
{
    return m_barra->width();
}

bool ServerDialog::bar_visible() const
{
    return !m_barra->isHidden();
}

void ServerDialog::closeEvent(QCloseEvent *event)
{
    // No close box: only the button closes the window.
    event->ignore();
}

// Left empty so that Escape, which QDialog routes through reject, does not close the window
// either.
void ServerDialog::reject()
{
}

void ServerDialog::set_status(const QString &text)
{
    m_status = text;
    // m_status keeps the CRLF line ends; only the label gets plain newlines.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_status_label->setText(shown);
}

void ServerDialog::fail()
{
    // After a complete reply, slot 0 has already been destroyed, so a later error or close does
    // not turn into a failure.
    if (m_complete)
        return;
    m_failed = true;
    // Nothing more is read from a connection that went wrong.
    m_login.destroy(0);
    m_reply = DirectoryReplyReader::list();
    setWindowTitle(QStringLiteral(" Errore"));
    set_status(QStringLiteral("Impossibile contattare il server"));
}

void ServerDialog::on_connected(int index)
{
    // The address other players reach us at is the one this connection
    // leaves from.
    m_parts.machine_ip = m_login.local_ip(index);
    // m_sent records what this request announces; read_players later passes it to
    // presence->note_listed.
    m_sent = m_parts.self.announced();
    m_login.send_data(index, presence_request_line(m_parts.me, m_parts.self, QStringLiteral("connect")));
    set_status(QStringLiteral("Server contattato"));
}

void ServerDialog::on_sent(int)
{
    set_status(QStringLiteral("In attesa di risposta..."));
}

void ServerDialog::on_closed(int)
{
    // The server hung up before the whole reply came.
    if (!m_complete)
        fail();
}

void ServerDialog::on_data(int index, qint64 bytes)
{
    if (m_complete || m_failed)
        return;
    if (!m_reply.ready_for(bytes))
        return; // the header is read only once it is whole
    // The header state before this feed decides whether the bar is shown now. It is shown only on
    // the feed that completes the header.
    const bool had_header = m_reply.header_read();
    const DirectoryReplyReader::Status status = m_reply.feed(m_login.get_data(index));
    if (status == DirectoryReplyReader::Status::Refused) {
        fail();
        return;
    }
    if (!m_reply.header_read())
        return;
    if (!had_header) {
        m_barra->resize(0, 16);
        m_bordo->show();
        m_barra->show();
    }
    // The slot's tag becomes the count of bytes still expected.
    m_login.set_tag(index, QString::number(m_reply.left()));
    // The bar width is the received share of kBarWidth, truncated: half the body received gives
    // half of kBarWidth.
    const int width = int(m_reply.done() * kBarWidth / m_reply.total());
    m_barra->resize(width, 16);
    emit bar_moved(width);
    if (status == DirectoryReplyReader::Status::Complete)
        finish_reply();
}

void ServerDialog::finish_reply()
{
    // m_complete is set before slot 0 is destroyed, so the close that follows is not taken as a
    // failure. Body and kind are read before the reader is reset.
    m_complete = true;
    // The reply is whole: whatever else comes on this connection is not read.
    m_login.destroy(0);
    m_cancel->setEnabled(false);
    const QString body = m_reply.body();
    const QString kind = m_reply.kind();
    m_reply = DirectoryReplyReader::list();

    // A reply of any other kind reads nothing, but the window still ends with OK.
    if (kind == QLatin1String("players"))
        read_players(body);
    else if (kind == QLatin1String("newaddr"))
        read_newaddr(body);

    m_bordo->hide();
    m_barra->hide();
    // After any complete reply, the chat recipient is reset and presence_minutes starts again from
    // zero.
    m_parts.recipient.reset_chat_recipient();
    m_parts.me.presence_minutes = 0;
    m_cancel->setText(QStringLiteral("OK"));
    m_cancel->setEnabled(true);
}

void ServerDialog::read_players(QString body)
{
    PlayerIdentity &p = m_parts.me;
    if (m_parts.banner)
        m_parts.banner->load();
    const PlayerList list = read_player_list(std::move(body));
    p.contact_address = list.contact;
    p.web_site = list.web_site;

    std::vector<Roster::Player> players;
    for (const ListedPlayer &l : list.players)
        players.push_back(Roster::Player{l.name, l.ip, l.port, l.profile});
    m_parts.roster.replace_all(players);

    // The count is taken from the roster, so a list longer than kMaxListed shows the capped
    // number. Exactly one player uses the singular.
    const int count = int(m_parts.roster.entries().size());
    QString text = count == 1 ? QStringLiteral("1 giocatore presente.")
                              : QString::number(count) + QStringLiteral(" giocatori presenti.");
    text += QStringLiteral("\r\n\r\nPer inziare una partita: F1\r\n\r\nBuona fortuna, ") + p.player_name
            + QStringLiteral(".");
    set_status(text);
    p.list_time = m_parts.clock.now();
    if (m_parts.presence)
        m_parts.presence->note_listed(m_sent);
    m_list_text = text;
    // The first reachability check follows the list. Later address changes recheck only when
    // m_list_text is not empty, so it is set before this call.
    check_reach();
}

ReachCheck &ServerDialog::reach()
{
    // The relay's check outlives the window, which may close before the
    // directory has answered.
    return m_parts.relay ? m_parts.relay->reach() : m_reach;
}

bool ServerDialog::relayed() const
{
    const RelayClient *relay = m_parts.self.relay();
    return relay && relay->allocation();
}

void ServerDialog::set_reach_line(const QString &text)
{
    m_reach_line = text;
    m_reach_label->setText(text);
    m_reach_label->setVisible(!text.isEmpty());
}

void ServerDialog::check_reach()
{
    // m_checked remembers the address this check is about; the constructor's address-change
    // handler compares against it.
    m_check_again = false;
    m_checked = m_parts.self.announced();
    // The directory checks only the address a question comes from, and
    // refuses one about the relay's: the relay's ports are ours while it
    // lends them.
    if (relayed()) {
        set_reach_line(reach_status_text(ReachWay::Relay));
        return;
    }
    // With neither a router mapper nor a named relay, nothing is asked, and the line says the
    // connection is direct and unchecked.
    if (!m_parts.self.mapper() && !(m_parts.relay && m_parts.relay->named())) {
        set_reach_line(reach_status_text(ReachWay::Direct));
        return;
    }
    // The line shows the check in progress until on_reach replaces it.
    set_reach_line(QStringLiteral("Verifica della raggiungibilità da Internet..."));
    reach().start(effective_server_host(m_parts.me), effective_server_port(m_parts.me),
                  // The player and the addresses outlive this window; the check may not.
                  [&me = m_parts.me, &self = m_parts.self](const QString &) { return reach_line(me, self); });
}

void ServerDialog::on_reach(const ReachAnswer &a)
{
    // A rerun requested while this check was running replaces its answer, which concerned the old
    // address.
    if (m_check_again) {
        check_reach();
        return;
    }
    if (m_list_text.isEmpty())
        return; // the relay's question, asked for a window before this one
    if (relayed()) {
        set_reach_line(reach_status_text(ReachWay::Relay));
        return;
    }
    // A refusal from the relay takes precedence over the directory's answer.
    if (const RelayClient *relay = m_parts.self.relay(); relay && relay->refusal()) {
        set_reach_line(relay_refusal_status(relay->refusal()));
        return;
    }
    const bool mapped = m_parts.self.mapped();
    // The answer is worded as a router mapping only when self reports one.
    set_reach_line(reach_status_text(mapped ? ReachWay::Router : ReachWay::Direct, a));
}

void ServerDialog::read_newaddr(QString body)
{
    PlayerIdentity &p = m_parts.me;
    const NewAddress a = read_new_address(std::move(body));
    // The new host, port and path replace the identity's and are saved in settings. No list is
    // fetched until the player asks again.
    p.server_port = a.port;
    p.server_path = a.path;
    p.server_host = a.host;
    m_parts.settings.put(QStringLiteral("Port"), p.server_port);
    m_parts.settings.put(QStringLiteral("Path"), p.server_path);
    m_parts.settings.put(QStringLiteral("Server"), p.server_host);
    set_status(QStringLiteral("L'indirizzo del server è stato modificato.\r\n"
                              "Fare click su 'Aggiorna' per ottenere la lista dei giocatori"));
}

} // namespace qz
