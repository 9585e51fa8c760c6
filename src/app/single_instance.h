#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

namespace qz {

// Keeps one running copy per settings location: the first copy listens on
// a local socket named after that location, a later one finds it there,
// asks it to come forward and gives up.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The local socket name for a settings file: two settings folders on
    // one machine are two separate copies.
    static QString key_for(const QString &settings_file);

    // True when no other copy holds `key`; this copy holds it from now on.
    // False when another copy answered; it has been asked to come forward.
    bool claim(const QString &key);
    // Lets a new copy start (the program is on its way out).
    void release();
    bool holding() const;

signals:
    // A later copy asked this one to show its window.
    void activation_requested();

private:
    QLocalServer *m_server = nullptr;
};

} // namespace qz
