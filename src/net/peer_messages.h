#pragma once
#include <QString>

namespace qz {

// The 150-character messages of the peer service, as every copy and the
// robot build and read them. Fields of a message arrive in this order.
struct Proposal {
    QString game_code; // one digit "0".."6" when well formed
    QString name;
    QString address;   // as the sender claims it
    QString port;
    QString game_port;
    QString intro;
    QString profile;
};

// Exactly one digit "0" to "6".
bool is_game_code(const QString &field);

QString proposal_message(const Proposal &p);
// The fields after the kind word; absent fields read as empty.
Proposal take_proposal(QString &buffer);
// "risposta" with "rifiuto" or "occupato".
QString answer_message(const QString &word);
QString probe_message();
QString chat_message(const QString &name, const QString &address, const QString &port, const QString &text);

} // namespace qz
