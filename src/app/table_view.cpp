#include "app/table_view.h"
#include "cards/table_model.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <vector>

namespace qz {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kPink(255, 128, 192);

} // namespace

int button_number(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

QString plain_tooltip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

TableView::TableView(TableModel &table, const QCursor &hand, QWidget *parent)
    : QWidget(parent), m_table(table), m_hand(hand)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    connect(&m_table, &TableModel::repaint_needed, this, &TableView::follow_model);
    setEnabled(m_table.enabled());
}

void TableView::paint_table(QPainter &painter, const TableModel &table)
{
    painter.fillRect(QRect(0, 0, TableModel::kWidth, TableModel::kHeight), kGreen);

    std::vector<const CardImage *> images;
    for (const auto &[index, card] : table.cards())
        if (index != 0 && card.visible && !card.picture.isNull())
            images.push_back(&card);
    if (table.redcard.visible && !table.redcard.picture.isNull())
        images.push_back(&table.redcard);
    std::stable_sort(images.begin(), images.end(),
                     [](const CardImage *a, const CardImage *b) { return a->z < b->z; });
    for (const CardImage *c : images)
        painter.drawImage(c->pos(), c->picture);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPink);
    for (const TableShape &p : table.palla)
        if (p.visible)
            painter.drawEllipse(QRectF(p.left + 29, p.top, 15, 15));
    painter.restore();

    // The trump is a box of its own, above every image.
    if (table.bri.visible)
        painter.drawImage(table.bri.pos(), table.bri.picture);
}

QString TableView::tooltip_at(const TableModel &table, QPoint at)
{
    if (table.bri.visible && QRect(table.bri.pos(), table.bri.size()).contains(at))
        return table.bri.tooltip;
    const int index = table.card_at(at);
    const CardImage *card = index > 0 ? table.card(index) : nullptr;
    return card ? card->tooltip : QString();
}

void TableView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint_table(painter, m_table);
}

void TableView::follow_model()
{
    if (isEnabled() != m_table.enabled()) {
        setEnabled(m_table.enabled());
        update_cursor(mapFromGlobal(QCursor::pos()));
    }
    // Now, not later: every stop of a glide must be seen.
    if (isVisible())
        repaint();
}

void TableView::update_cursor(QPoint at)
{
    if (m_table.enabled() && m_table.card_at(at) > 0)
        setCursor(m_hand);
    else
        unsetCursor();
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    if (!m_table.enabled())
        return;
    const int index = m_table.card_at(event->position().toPoint());
    const int button = button_number(event->button());
    if (index > 0 && button != 0)
        emit m_table.card_pressed(index, button);
}

void TableView::mouseMoveEvent(QMouseEvent *event)
{
    update_cursor(event->position().toPoint());
}

bool TableView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = tooltip_at(m_table, help->pos());
        if (!tip.isEmpty())
            QToolTip::showText(help->globalPos(), plain_tooltip(tip), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace qz
