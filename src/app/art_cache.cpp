/*
 * Repaints the table's pictures from their art at the scale they are shown at, and keeps them for
 * reuse. at_scale works out what a card image currently shows, either from its face code or by
 * matching the picture's cacheKey against the stored backs and red card. made then paints that
 * picture once for each kind, index and rounded scale.
 */
#include "app/art_cache.h"

#include "app/program.h"
#include "cards/card_art.h"
#include "cards/table_model.h"

#include <QTransform>

namespace qz {

namespace {

constexpr size_t kMostKept = 200;

} // namespace

QImage ArtCache::at_scale(const CardImage &image, qreal scale)
{
    if (image.picture.isNull() || scale <= 1.0)
        return QImage();
    if (image.shows_face() && image.face_code >= 0 && image.face_code < 40)
        return made(image.face_turned ? TurnedFace : Face, image.face_code, scale);
    const qint64 key = image.picture.cacheKey();
    for (int d = 1; d <= 2; ++d) {
        // Vertical backs get which = 2*d+1 and horizontal backs get 2*d, and made splits the
        // number again. For example, d = 2 vertical gives 5, which is back 5/2 = 2, vertical
        // because 5%2 = 1.
        if (key == m_art.back_v[size_t(d)].cacheKey())
            return made(Back, 2 * d + 1, scale);
        if (key == m_art.back_h[size_t(d)].cacheKey())
            return made(Back, 2 * d, scale);
    }
    if (key == m_art.red_card.cacheKey())
        return made(Red, 0, scale);
    return QImage();
}

QImage ArtCache::made(Kind kind, int which, qreal scale)
{
    const auto key = std::make_tuple(int(kind), which, qRound(scale * 100));
    if (auto it = m_made.find(key); it != m_made.end())
        return it->second;
    // Once the map holds 200 entries, the whole map is emptied rather than a single entry being
    // evicted.
    if (m_made.size() >= kMostKept)
        m_made.clear();
    QImage out;
    switch (kind) {
    case Face:
        out = art::card_face(which / 10, which % 10, scale);
        break;
    case TurnedFace: {
        // The top square of the face, turned a quarter clockwise.
        const QImage face = art::card_face(which / 10, which % 10, scale);
        const int side = qRound(73 * scale);
        out = face.copy(0, 0, side, side).transformed(QTransform().rotate(90));
        break;
    }
    case Back:
        out = art::card_back(which / 2, which % 2 == 1, scale);
        break;
    case Red:
        out = art::red_card(scale);
        break;
    }
    m_made[key] = out;
    return out;
}

} // namespace qz
