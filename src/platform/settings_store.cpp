/*
 * Backs the per-user string store with QSettings: the native per-user location when no file is
 * given, else an INI file at that path; each write is synced at once.
 */
#include "platform/settings_store.h"
#include <QSettings>

namespace qz {

SettingsStore::SettingsStore(const QString &file)
{
    if (file.isEmpty())
        m_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                 QStringLiteral("Quarzetto"), QStringLiteral("Quarzetto"));
    else
        m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

SettingsStore::~SettingsStore() = default;

static QString keyPath(const QString &app, const QString &section, const QString &key)
{
    // The application name is the file itself; sections are groups.
    Q_UNUSED(app);
    return section + QLatin1Char('/') + key;
}

QString SettingsStore::read(const QString &app, const QString &section, const QString &key) const
{
    // An absent key yields an invalid QVariant, whose string form is empty.
    return m_settings->value(keyPath(app, section, key)).toString();
}

bool SettingsStore::write(const QString &app, const QString &section, const QString &key, const QString &value)
{
    m_settings->setValue(keyPath(app, section, key), value);
    m_settings->sync();
    // False when the sync failed or the store is read-only.
    return m_settings->status() == QSettings::NoError && m_settings->isWritable();
}

QString SettingsStore::fileName() const
{
    return m_settings->fileName();
}

} // namespace qz
