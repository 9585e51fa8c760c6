#pragma once
#include <QString>

namespace qz {

// Status line texts shared by every engine.
inline const QString kStatusReady = QStringLiteral(" Pronto.");
inline const QString kStatusPlay = QStringLiteral(" Fare click su una carta per giocarla.");
inline const QString kStatusWait = QStringLiteral(" Attendere che l'avversario giochi...");
inline const QString kStatusConfirm = QStringLiteral(" In attesa di conferma...");
inline const QString kStatusCapture = QStringLiteral(" Fare click sulle carte a tavola fino ad ottenere la presa voluta.");
// A moment after a lost game link is back.
inline const QString kStatusLinkBack = QStringLiteral(" Collegamento ripreso");
inline const QString kStatusFollowSuit = QStringLiteral(" Quando possibile, occorre rispondere con una carta dello stesso seme.");

} // namespace qz
