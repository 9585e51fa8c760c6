#pragma once
#include <QImage>
#include <QString>

namespace qz {

// The banner: painted by the `spot` carrier, shown by the main window.
struct BannerState {
    QImage picture;       // 100 x 100, light grey until painted
    QString link;         // the tag: address without its scheme
    QString tooltip;
    bool enabled = false; // ignores the mouse until painted
};

} // namespace qz
