#pragma once
#include <QString>
#include <memory>

class QSettings;

namespace qz {

// Per-user key/value store: (application, section, key) -> string.
// An absent key reads as "". Writes are kept at once.
class SettingsStore {
public:
    // `file` empty: the native per-user location of organisation/application
    // "Quarzetto" (on Linux $XDG_CONFIG_HOME/Quarzetto/Quarzetto.conf).
    explicit SettingsStore(const QString &file = QString());
    ~SettingsStore();

    QString read(const QString &app, const QString &section, const QString &key) const;
    bool write(const QString &app, const QString &section, const QString &key, const QString &value);

    // Shorthands for application "Quarzetto", section "User".
    QString get(const QString &key) const { return read(QStringLiteral("Quarzetto"), QStringLiteral("User"), key); }
    bool put(const QString &key, const QString &value) { return write(QStringLiteral("Quarzetto"), QStringLiteral("User"), key, value); }

    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace qz
