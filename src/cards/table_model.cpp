/*
 * Keeps every table picture in a map keyed by image index, with index 0 a hidden template that
 * create_card copies. Two z counters move outward: create_card and to_front take values above all
 * earlier front values, and to_back takes values below all earlier back values.
 */
#include "cards/table_model.h"
#include <QRect>

namespace qz {

TableModel::TableModel(QObject *parent) : QObject(parent)
{
    CardImage tmpl;
    tmpl.left = 344;
    tmpl.top = 0;
    m_cards[0] = tmpl;
    bri.left = 16;
    bri.top = 168;
    bri.picture = QImage(73, 73, QImage::Format_RGB32);
    bri.picture.fill(Qt::white);
    redcard.left = 264;
    redcard.top = 0;
}

CardImage *TableModel::card(int index)
{
    auto it = m_cards.find(index);
    return it == m_cards.end() ? nullptr : &it->second;
}

const CardImage *TableModel::card(int index) const
{
    auto it = m_cards.find(index);
    return it == m_cards.end() ? nullptr : &it->second;
}

CardImage &TableModel::create_card(int index)
{
    // Copies the template's position (344, 0), but hidden, without a picture, and above the images
    // made before it.
    CardImage img = m_cards[0];
    img.visible = false;
    img.picture = QImage();
    img.z = ++m_top_z;
    m_cards[index] = img;
    return m_cards[index];
}

void TableModel::destroy_cards()
{
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (it->first != 0)
            it = m_cards.erase(it);
        else
            ++it;
    }
    emit repaint_needed();
}

int TableModel::highest_card() const
{
    // std::map is ordered, so rbegin() holds the largest index. With only the template left this
    // gives 0.
    return m_cards.empty() ? 0 : m_cards.rbegin()->first;
}

void TableModel::to_front(int index)
{
    if (CardImage *c = card(index))
        c->z = ++m_top_z;
}

void TableModel::to_back(int index)
{
    if (CardImage *c = card(index))
        c->z = --m_bottom_z;
}

void TableModel::move_to(int index, int left, int top)
{
    if (CardImage *c = card(index)) {
        c->left = left;
        c->top = top;
        emit repaint_needed();
    }
}

int TableModel::card_at(QPoint p) const
{
    int best = -1;
    int best_z = 0;
    for (const auto &[index, c] : m_cards) {
        if (index == 0 || !c.visible)
            continue;
        // Hidden cards and the template are skipped, and a card without a picture counts as 73 x
        // 130. On equal z the lower index, met first, stays the answer.
        if (QRect(c.pos(), c.size()).contains(p) && (best < 0 || c.z > best_z)) {
            best = index;
            best_z = c.z;
        }
    }
    return best;
}

void TableModel::set_enabled(bool on)
{
    m_enabled = on;
    emit repaint_needed();
}

} // namespace qz
