#pragma once
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace qz {

// Who this player is and where their directory lives: the settings-backed
// values the lobby, the peer service and the match read.
struct PlayerIdentity {
    QString serial = QStringLiteral("0000000000");
    QString server_host;
    QString server_port = QStringLiteral("80");
    QString server_path;
    QString intro_text;

    QString player_name;
    qint16 profile_sex = 0, profile_age = 0, profile_region = 0;
    QString profile_code = QStringLiteral("00000");
    QString contact_address;
    QString web_site;
    QDateTime list_time; // invalid: never downloaded
    qint16 presence_minutes = 0;
};

} // namespace qz
