#pragma once
#include <QString>
#include <QtGlobal>

namespace qz {

class SettingsStore;
class SeededRandom;

// What start-up takes from the settings store, already clamped.
struct StartSettings {
    QString serial;
    QString server_host;
    QString server_port;
    QString server_path;
    QString intro_text;
    qint16 game_code = 2;
    qint16 card_back = 1;
    qint16 speed = 2;
    bool sound_on = true;
    qint16 zoom = 100; // "Zoom": 100, 150 or 200 percent
    bool serial_made = false; // a new identifier was drawn and saved
};

// The leading decimal number of `text` (blanks before it skipped, an
// optional sign, an optional fraction) rounded down; 0 when the text does
// not start with a number. Huge values come back as they are, so that a
// range check rejects them instead of wrapping.
double whole_leading_number(const QString &text);

// Reads every start-up setting and clamps it. Only "Serial" is ever
// written: when the stored one is not a 10-digit identifier a new one is
// drawn from `serial_random` (seeded by the caller) and saved.
StartSettings read_start_settings(SettingsStore &store, SeededRandom &serial_random);

// Ten digits 1..9 drawn from `random`.
QString make_serial(SeededRandom &random);

} // namespace qz
