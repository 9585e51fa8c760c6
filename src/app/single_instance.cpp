/*
 * Lets only one copy of the program use a given socket key. claim first connects to that name as a
 * client; if a copy answers within a second, it sends a "front" line and returns false. Otherwise
 * it clears any stale name and starts a local server: each incoming connection is closed at once
 * and turned into activation_requested. release closes and deletes the server, and claim calls it
 * first, so a second claim replaces the earlier server.
 */
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace qz {

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::key_for(const QString &settings_file)
{
    const QString where = QFileInfo(settings_file).absoluteFilePath();
    const QByteArray hash = QCryptographicHash::hash(where.toUtf8(), QCryptographicHash::Sha1).toHex();
    // The key is a fixed prefix plus the first 24 hex digits of the SHA-1 of the absolute path, so
    // two relative spellings of one settings file give one key.
    return QStringLiteral("quarzetto-") + QString::fromLatin1(hash.left(24));
}

bool SingleInstance::claim(const QString &key)
{
    release();
    {
        QLocalSocket probe;
        probe.connectToServer(key);
        if (probe.waitForConnected(1000)) {
            probe.write("front\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: whatever is left under the name is stale.
    QLocalServer::removeServer(key);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromServer();
            emit activation_requested();
        }
    });
    // A failure here only costs the protection, never the start.
    m_server->listen(key);
    return true;
}

void SingleInstance::release()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

bool SingleInstance::holding() const
{
    return m_server && m_server->isListening();
}

} // namespace qz
