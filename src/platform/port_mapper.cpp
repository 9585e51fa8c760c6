/*
 * Opens the peer and game ports on the home router and keeps them open. PortMapper moves a
 * PortMapWorker onto its own thread, because every router call blocks; start posts map() there,
 * which tries UPnP first and NAT-PMP with whatever time is left. The worker's result signal
 * arrives at take() on the mapper's thread; a bound timer running alongside declares the router
 * absent if no answer comes in time, and a renew timer posts renew() at half the lease. remove_now
 * posts remove(), waits for it within a bound and ends the thread; after it, start and late
 * results do nothing.
 */
#include "platform/port_mapper.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>

#include <arpa/inet.h>
#include <natpmp.h>
#include <sys/select.h>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qz {

namespace {

// Each NAT-PMP removal request gets half of this; it also bounds the wait for the thread to end.
constexpr int kRemoveBoundMs = 2500;
constexpr int kRenewBoundMs = 3000;
constexpr int kStaleEntriesRead = 128; // a router's table is read this far, no further
constexpr int kOtherPortTries = 4;

bool in_net(quint32 a, quint32 net, int bits)
{
    // A zero prefix needs its own case: shifting a 32-bit value by 32 is undefined in C++. For
    // bits 8 the mask is 0xFF000000.
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (a & mask) == (net & mask);
}

// The libraries take ports and leases as decimal C strings.
QByteArray number(int n)
{
    return QByteArray::number(n);
}

} // namespace

bool is_unroutable_ipv4(const QString &address)
{
    // Four dotted parts only: "1.2.3" would otherwise read as 1.2.0.3.
    QHostAddress h;
    // Anything not parsed as IPv4, with exactly three dots, counts as unroutable, so an address
    // nobody could reach is never announced.
    if (address.trimmed().count(QLatin1Char('.')) != 3 || !h.setAddress(address.trimmed())
        || h.protocol() != QAbstractSocket::IPv4Protocol)
        return true;
    const quint32 a = h.toIPv4Address();
    // True when the address falls in any of these fixed prefixes.
    return in_net(a, 0x00000000, 8) || in_net(a, 0x0A000000, 8) || in_net(a, 0x64400000, 10)
           || in_net(a, 0x7F000000, 8) || in_net(a, 0xA9FE0000, 16) || in_net(a, 0xAC100000, 12)
           || in_net(a, 0xC0A80000, 16) || in_net(a, 0xE0000000, 3);
}

Announced announced(const PortMapper *mapper, const QString &local_ip, int peer_port, int game_port)
{
    // A router mapping that holds wins; otherwise the local address and the listeners' ports go
    // out.
    if (mapper && mapper->mapping().holds()) {
        const PortMapping &m = mapper->mapping();
        return {m.external_ip, m.peer_port, m.game_port};
    }
    return {local_ip, peer_port, game_port};
}

// Speaks to the router; every call blocks, so it lives on its own thread.
class PortMapWorker : public QObject {
    Q_OBJECT
public:
    explicit PortMapWorker(PortMapper::Options options) : m_options(std::move(options)) {}
    // Deleting the worker on its thread removes what it still holds.
    ~PortMapWorker() override { remove(); }

    // Runs on the worker thread with the whole budget bound_ms; the internal ports are kept for
    // renew and remove.
    void map(quint16 peer, quint16 game, int budget_ms)
    {
        m_peer = peer;
        m_game = game;
        QElapsedTimer spent;
        spent.start();
        QString note;
        PortMapping m = map_upnp(budget_ms, note);
        if (!m.holds()) {
            const int left = int(budget_ms - spent.elapsed());
            // NAT-PMP is tried only with more than 200 ms left: with a budget of 3000 ms and UPnP
            // taking 2900, the 100 ms left are skipped with a note.
            if (left > 200)
                m = map_natpmp(left, {0, 0}, note);
            else
                note += QStringLiteral("; NAT-PMP: tempo scaduto");
        }
        // Stored even when it does not hold, so renew then does nothing.
        m_mapping = m;
        emit result(m, note);
    }

    void renew()
    {
        if (!m_mapping.holds())
            return;
        QString note;
        PortMapping m;
        // UPnP first re-adds the same external ports; failing that, a full mapping is made again,
        // which may give other ports.
        if (m_mapping.method == QLatin1String("UPnP")) {
            m = add_upnp_pair({m_mapping.peer_port, m_mapping.game_port}, note);
            if (!m.holds())
                m = map_upnp(kRenewBoundMs, note); // the router may have restarted
        } else {
            m = map_natpmp(kRenewBoundMs, {m_mapping.peer_port, m_mapping.game_port}, note);
        }
        // A failed renewal replaces the mapping with one that does not hold, and take() then
        // reports Unmapped.
        m_mapping = m;
        emit result(m, QStringLiteral("rinnovo: ") + note);
    }

    void remove()
    {
        // UPnP entries are deleted by their external ports, the ones the router gave.
        if (m_upnp_peer || m_upnp_game) {
            for (quint16 port : {m_upnp_peer, m_upnp_game})
                if (port)
                    UPNP_DeletePortMapping(m_control.constData(), m_service.constData(), number(port).constData(),
                                           "TCP", nullptr);
            m_upnp_peer = m_upnp_game = 0;
        }
        if (m_natpmp_mapped) {
            natpmp_t n;
            if (initnatpmp(&n, 0, 0) == 0) {
                for (quint16 port : {m_peer, m_game}) {
                    natpmpresp_t r;
                    // Asks for the internal port with lifetime 0, the NAT-PMP way to drop a
                    // mapping, and waits briefly for each answer.
                    if (sendnewportmappingrequest(&n, NATPMP_PROTOCOL_TCP, port, 0, 0) >= 0)
                        exchange(&n, &r, kRemoveBoundMs / 2);
                }
                closenatpmp(&n);
            }
            m_natpmp_mapped = false;
        }
        // Cleared, so announced() stops using the mapping and renew does nothing.
        m_mapping = {};
    }

signals:
    void result(const qz::PortMapping &mapping, const QString &note);

private:
    struct Pair {
        quint16 peer = 0, game = 0;
    };

    // UPnP-IGD: find the gateway, clear our stale entries, map both ports.
    PortMapping map_upnp(int budget_ms, QString &note)
    {
        // Discovery waits a quarter of the budget, kept within 200..800 ms: a 2000 ms budget waits
        // 500, a 5000 ms one waits 800.
        const int delay = std::clamp(budget_ms / 4, 200, 800);
        static const char *const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                            "urn:schemas-upnp-org:device:InternetGatewayDevice:2", nullptr};
        int error = 0;
        UPNPDev *devices = upnpDiscoverDevices(types, delay, nullptr, nullptr, 0, 0, 2, &error, 0);
        if (!devices) {
            note = QStringLiteral("UPnP: nessun router");
            return {};
        }
        UPNPUrls urls{};
        IGDdatas data{};
        char lan[64] = {};
        // Only a result of 1 is used; any other nonzero result still filled urls, which must be
        // freed.
        const int igd = UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan);
        freeUPNPDevlist(devices);
        if (igd != 1) {
            if (igd != 0)
                FreeUPNPUrls(&urls);
            note = QStringLiteral("UPnP: nessun router collegato");
            return {};
        }
        // Copied out before the library's URLs are freed, since later calls need them.
        m_control = QByteArray(urls.controlURL);
        m_service = QByteArray(data.first.servicetype);
        m_lan = QByteArray(lan);
        FreeUPNPUrls(&urls);

        char external[40] = {};
        // A router whose own external address is unroutable sits behind another NAT; a mapping on
        // it would reach nobody.
        if (UPNP_GetExternalIPAddress(m_control.constData(), m_service.constData(), external) != UPNPCOMMAND_SUCCESS
            || is_unroutable_ipv4(QString::fromLatin1(external))) {
            note = QStringLiteral("UPnP: indirizzo esterno %1 non raggiungibile da Internet")
                       .arg(QString::fromLatin1(external));
            return {};
        }
        // Earlier entries are cleared first, so a leftover entry does not hold the same port
        // against us.
        remove_stale_upnp(note);
        return add_upnp_pair({m_peer, m_game}, note);
    }

    // Entries a crashed earlier run left: our description, our address.
    void remove_stale_upnp(QString &note)
    {
        std::vector<QByteArray> stale;
        // Reads entries by index until the router reports none, at most kStaleEntriesRead.
        for (int i = 0; i < kStaleEntriesRead; ++i) {
            char ext[6] = {}, client[16] = {}, inner[6] = {}, proto[4] = {}, desc[80] = {}, enabled[4] = {},
                 remote[64] = {}, duration[16] = {};
            if (UPNP_GetGenericPortMappingEntry(m_control.constData(), m_service.constData(), number(i).constData(),
                                                ext, client, inner, proto, desc, enabled, remote, duration)
                != UPNPCOMMAND_SUCCESS)
                break;
            // Only entries with our description, our LAN address and TCP count as ours.
            if (QByteArray(desc) == m_options.description.toUtf8() && QByteArray(client) == m_lan
                && QByteArray(proto) == "TCP")
                stale.emplace_back(ext);
        }
        // Deletion waits until the scan ends, so the indexes being read do not shift under it.
        for (const QByteArray &ext : stale)
            UPNP_DeletePortMapping(m_control.constData(), m_service.constData(), ext.constData(), "TCP", nullptr);
        if (!stale.empty())
            note += QStringLiteral("; UPnP: %1 vecchie aperture tolte").arg(stale.size());
    }

    // Returns the external port the router accepted for `internal`, or 0. The wanted port is tried
    // first, then any port the router picks where the service offers that, then kOtherPortTries
    // random ports in 20000..59999.
    quint16 add_upnp(quint16 internal, quint16 wanted)
    {
        const QByteArray in = number(internal);
        const QByteArray lease = number(m_options.lease_s);
        const QByteArray desc = m_options.description.toUtf8();
        const auto add = [&](quint16 ext) {
            return UPNP_AddPortMapping(m_control.constData(), m_service.constData(), number(ext).constData(),
                                       in.constData(), m_lan.constData(), desc.constData(), "TCP", nullptr,
                                       lease.constData())
                   == UPNPCOMMAND_SUCCESS;
        };
        if (add(wanted))
            return wanted;
        if (m_service.contains("WANIPConnection:2")) {
            char reserved[6] = {};
            if (UPNP_AddAnyPortMapping(m_control.constData(), m_service.constData(), number(wanted).constData(),
                                       in.constData(), m_lan.constData(), desc.constData(), "TCP", nullptr,
                                       lease.constData(), reserved)
                == UPNPCOMMAND_SUCCESS) {
                const int got = QByteArray(reserved).toInt();
                // The router's answer must be a usable port number before it is trusted.
                if (got > 0 && got < 65536)
                    return quint16(got);
            }
        }
        for (int i = 0; i < kOtherPortTries; ++i) {
            const quint16 other = quint16(QRandomGenerator::global()->bounded(20000, 60000));
            if (add(other))
                return other;
        }
        return 0;
    }

    PortMapping add_upnp_pair(Pair wanted, QString &note)
    {
        char external[40] = {};
        // Checked again here because renew calls this directly, without map_upnp.
        if (UPNP_GetExternalIPAddress(m_control.constData(), m_service.constData(), external) != UPNPCOMMAND_SUCCESS
            || is_unroutable_ipv4(QString::fromLatin1(external))) {
            note += QStringLiteral("; UPnP: indirizzo esterno assente");
            return {};
        }
        m_upnp_peer = add_upnp(m_peer, wanted.peer ? wanted.peer : m_peer);
        // The game port is tried only once the peer port is open.
        m_upnp_game = m_upnp_peer ? add_upnp(m_game, wanted.game ? wanted.game : m_game) : 0;
        if (!m_upnp_peer || !m_upnp_game) {
            note += QStringLiteral("; UPnP: apertura rifiutata");
            // A half-open pair is undone: remove() deletes whichever of the two was added.
            remove();
            return {};
        }
        note += QStringLiteral("; UPnP: aperte");
        return {QString::fromLatin1(external), m_upnp_peer, m_upnp_game, QStringLiteral("UPnP"), m_options.lease_s};
    }

    // One NAT-PMP request's answer, within `budget_ms`.
    static bool exchange(natpmp_t *n, natpmpresp_t *response, int budget_ms)
    {
        // Waits for one NAT-PMP answer within budget_ms. Each round waits the library's retry
        // timeout cut to the time left: with 1000 ms left and a 250 ms timeout it waits 250 ms. An
        // answer gives true; a retry goes round again; any other error, or the budget spent, gives
        // false.
        QElapsedTimer spent;
        spent.start();
        for (;;) {
            const qint64 left = budget_ms - spent.elapsed();
            if (left <= 0)
                return false;
            timeval tv{};
            getnatpmprequesttimeout(n, &tv);
            qint64 wait = qint64(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
            wait = std::clamp<qint64>(wait, 0, left);
            tv.tv_sec = wait / 1000;
            tv.tv_usec = (wait % 1000) * 1000;
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(n->s, &fds);
            select(n->s + 1, &fds, nullptr, nullptr, &tv);
            const int r = readnatpmpresponseorretry(n, response);
            if (r == 0)
                return true;
            if (r != NATPMP_TRYAGAIN)
                return false;
        }
    }

    PortMapping map_natpmp(int budget_ms, Pair wanted, QString &note)
    {
        QElapsedTimer spent;
        spent.start();
        natpmp_t n;
        if (initnatpmp(&n, 0, 0) != 0) {
            note += QStringLiteral("; NAT-PMP: nessun gateway");
            return {};
        }
        PortMapping m;
        natpmpresp_t r{};
        const auto left = [&] { return int(budget_ms - spent.elapsed()); };
        // The public address comes first; without it no mapping is asked for.
        if (sendpublicaddressrequest(&n) < 0 || !exchange(&n, &r, left())
            || r.type != NATPMP_RESPTYPE_PUBLICADDRESS) {
            note += QStringLiteral("; NAT-PMP: nessuna risposta");
            closenatpmp(&n);
            return {};
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &r.pnu.publicaddress.addr, text, sizeof text);
        const QString external = QString::fromLatin1(text);
        if (is_unroutable_ipv4(external)) {
            note += QStringLiteral("; NAT-PMP: indirizzo esterno %1 non raggiungibile da Internet").arg(external);
            closenatpmp(&n);
            return {};
        }
        quint16 got[2] = {0, 0};
        int granted = m_options.lease_s;
        const quint16 inner[2] = {m_peer, m_game};
        const quint16 want[2] = {wanted.peer ? wanted.peer : m_peer, wanted.game ? wanted.game : m_game};
        // The peer port is mapped first; any failure, or a lifetime of 0 in the answer, stops the
        // loop.
        for (int i = 0; i < 2; ++i) {
            if (sendnewportmappingrequest(&n, NATPMP_PROTOCOL_TCP, inner[i], want[i], uint32_t(m_options.lease_s)) < 0
                || !exchange(&n, &r, left()) || r.type != NATPMP_RESPTYPE_TCPPORTMAPPING
                || r.pnu.newportmapping.lifetime == 0)
                break;
            // Set on the first grant, so remove() also clears a mapping that came out half done.
            m_natpmp_mapped = true;
            got[i] = r.pnu.newportmapping.mappedpublicport;
            // The router may grant less than asked.
            granted = std::min(granted, int(std::min<uint32_t>(r.pnu.newportmapping.lifetime, 86400)));
        }
        closenatpmp(&n);
        // Both ports must be granted; one alone is removed and reported as refused.
        if (!got[0] || !got[1]) {
            note += QStringLiteral("; NAT-PMP: apertura rifiutata");
            remove();
            return {};
        }
        note += QStringLiteral("; NAT-PMP: aperte");
        m = {external, got[0], got[1], QStringLiteral("NAT-PMP"), granted};
        return m;
    }

    PortMapper::Options m_options;
    quint16 m_peer = 0, m_game = 0;
    QByteArray m_control, m_service, m_lan;
    quint16 m_upnp_peer = 0, m_upnp_game = 0;
    bool m_natpmp_mapped = false;
    PortMapping m_mapping;
};

PortMapper::PortMapper(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    // Registered so PortMapping can travel in queued signals between the threads.
    qRegisterMetaType<qz::PortMapping>();
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &PortMapper::settle_unmapped);
    m_renew.setSingleShot(true);
    // The renew timer fires on the mapper's thread; renew is posted to run on the worker's.
    connect(&m_renew, &QTimer::timeout, this, [this] {
        if (m_worker)
            QMetaObject::invokeMethod(m_worker, [w = static_cast<PortMapWorker *>(m_worker)] { w->renew(); });
    });
}

PortMapper::~PortMapper()
{
    remove_now();
}

void PortMapper::start(quint16 peer_port, quint16 game_port)
{
    // One start only, and none after removal.
    if (m_thread || m_removed)
        return;
    m_thread = new QThread;
    auto *worker = new PortMapWorker(m_options);
    worker->moveToThread(m_thread);
    m_worker = worker;
    // The worker is deleted on its own thread once that thread finishes.
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &PortMapWorker::result, this, &PortMapper::take);
    m_thread->start();
    m_state = State::Working;
    m_started_at = QDateTime::currentMSecsSinceEpoch();
    // The bound timer and the worker's budget are both bound_ms, so the worker gives up about when
    // the mapper stops waiting.
    m_bound.start(m_options.bound_ms);
    const int budget = m_options.bound_ms;
    QMetaObject::invokeMethod(worker, [worker, peer_port, game_port, budget] { worker->map(peer_port, game_port, budget); });
}

void PortMapper::take(const PortMapping &mapping, const QString &note)
{
    // After removal, a late answer is ignored.
    if (m_removed)
        return;
    m_note = note;
    // Set only once, by the first answer or the bound, whichever comes first.
    if (m_settle_ms < 0)
        m_settle_ms = QDateTime::currentMSecsSinceEpoch() - m_started_at;
    m_bound.stop();
    m_mapping = mapping;
    m_state = mapping.holds() ? State::Mapped : State::Unmapped;
    if (mapping.holds())
        m_renew.start(std::max(1, (mapping.lease_s > 0 ? mapping.lease_s : m_options.lease_s) / 2) * 1000);
    emit changed();
}

void PortMapper::settle_unmapped()
{
    // The router is slow beyond the bound: carry on as if there were none. A
    // later answer still counts.
    if (m_state != State::Working)
        return;
    // Counted as settling at the bound; a later answer still reaches take() and replaces this
    // state.
    m_settle_ms = m_options.bound_ms;
    m_state = State::Unmapped;
    m_note = QStringLiteral("nessuna risposta entro %1 ms").arg(m_options.bound_ms);
    emit changed();
}

void PortMapper::remove_now()
{
    if (m_removed)
        return;
    // Marked first, so take() ignores anything the worker still sends.
    m_removed = true;
    m_bound.stop();
    m_renew.stop();
    m_mapping = {};
    if (!m_thread)
        return;
    // The worker removes what it holds when it is deleted on its own thread,
    // after whatever it is doing now, all of which is bounded.
    auto *worker = static_cast<PortMapWorker *>(m_worker);
    // Shared, so the semaphore outlives this call if the worker releases it after the wait gave
    // up.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(worker, [worker, done] {
        worker->remove();
        done->release();
    });
    // Allows a map still running, up to bound_ms, plus the removal and some margin.
    done->tryAcquire(1, m_options.bound_ms + kRemoveBoundMs + 2000);
    m_thread->quit();
    // If the thread ends in time it is deleted here, and the worker with it.
    if (m_thread->wait(kRemoveBoundMs)) {
        delete m_thread;
    } else {
        // Still stuck in a router call: let it end on its own.
        disconnect(m_worker, nullptr, this, nullptr);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_thread->setParent(nullptr);
    }
    m_thread = nullptr;
    m_worker = nullptr;
}

} // namespace qz

#include "port_mapper.moc"
