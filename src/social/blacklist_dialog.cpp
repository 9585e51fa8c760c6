/*
 * Builds the blacklist window from the roster: one tickable item per roster player that has an
 * entry, ticked where that entry's blocked value is nonzero. Each item keeps the player's roster
 * key. "Blocca tutti" and "Inverti" only change ticks. OK writes every item's tick back through
 * set_blocked and then accepts; no other path here writes to the roster.
 */
#include "social/blacklist_dialog.h"

#include "lobby/roster.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace qz {

BlacklistDialog::BlacklistDialog(Roster &roster, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_roster(roster)
{
    setObjectName(QStringLiteral("chatlist"));
    setWindowTitle(QStringLiteral(" Lista nera"));
    setFixedSize(261, 175);

    auto *caption = new QLabel(QStringLiteral("Blocca tutti i messaggi provenienti da:"), this);
    caption->setGeometry(16, 6, 232, 18);

    exlude = new QListWidget(this);
    exlude->setObjectName(QStringLiteral("exlude"));
    exlude->setGeometry(16, 27, 145, 124);
    // The same order as the recipients list, so its selection maps here
    // position for position.
    for (const Roster::Item &player : m_roster.players()) {
        // Players without a roster entry get no item.
        const RosterEntry *e = m_roster.entry(player.data);
        if (!e)
            continue;
        auto *item = new QListWidgetItem(e->name, exlude);
        // The roster key travels with the item, so confirm writes back by key rather than by row.
        item->setData(Qt::UserRole, player.data);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Any nonzero blocked value shows as ticked.
        item->setCheckState(e->blocked != 0 ? Qt::Checked : Qt::Unchecked);
    }
    // The roster's selection is applied only when it names an existing row; -1 or a larger
    // position leaves no current row.
    const int current = m_roster.selected_position();
    if (current >= 0 && current < exlude->count())
        exlude->setCurrentRow(current);

    // The side buttons share x 176, width 72 and height 30. Auto-default is off, so Return goes to
    // OK, the one default button.
    const auto button = [this](const QString &name, const QString &text, int top) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(176, top, 72, 30);
        b->setAutoDefault(false);
        return b;
    };
    ok_button = button(QStringLiteral("OK"), QStringLiteral("OK"), 27);
    ok_button->setDefault(true);
    selectall = button(QStringLiteral("selectall"), QStringLiteral("Blocca tutti"), 87);
    inverti = button(QStringLiteral("inverti"), QStringLiteral("Inverti"), 122);
    connect(ok_button, &QPushButton::clicked, this, &BlacklistDialog::confirm);
    connect(selectall, &QPushButton::clicked, this, &BlacklistDialog::block_all);
    connect(inverti, &QPushButton::clicked, this, &BlacklistDialog::invert);
}

void BlacklistDialog::block_all()
{
    for (int i = 0; i < exlude->count(); ++i)
        exlude->item(i)->setCheckState(Qt::Checked);
}

void BlacklistDialog::invert()
{
    for (int i = 0; i < exlude->count(); ++i) {
        QListWidgetItem *item = exlude->item(i);
        // Each tick flips on its own, so ticked players become unticked and the rest ticked.
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

void BlacklistDialog::confirm()
{
    // Every row is written, ticked or not, so unticking a player unblocks them.
    for (int i = 0; i < exlude->count(); ++i) {
        const QListWidgetItem *item = exlude->item(i);
        m_roster.set_blocked(item->data(Qt::UserRole).toInt(), item->checkState() == Qt::Checked);
    }
    accept();
}

} // namespace qz
