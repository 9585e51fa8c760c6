#pragma once
#include <QImage>
#include <map>
#include <tuple>

namespace qz {

struct Artwork;
struct CardImage;

// The table's pictures painted afresh from their art at the scale they are
// shown at (zoom times the screen's pixel ratio), kept for reuse.
class ArtCache {
public:
    explicit ArtCache(const Artwork &art) : m_art(art) {}

    // The picture of a card image `scale` times larger: a face it shows (or
    // the turned trump), a card back or the red card; null for anything
    // else, which the table then scales as it is.
    QImage at_scale(const CardImage &image, qreal scale);

private:
    enum Kind { Face, TurnedFace, Back, Red };
    QImage made(Kind kind, int which, qreal scale);

    const Artwork &m_art;
    // A handful of scales at a time; emptied when it grows past a few tables.
    std::map<std::tuple<int, int, int>, QImage> m_made;
};

} // namespace qz
