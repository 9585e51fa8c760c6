#pragma once
#include "rating_book.h"

#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace qz::directory {

enum class LogLevel { Quiet, Normal, Full };

struct Limits {
    int max_line_bytes = 512;          // request line without its line end
    int first_byte_timeout_ms = 2'000; // from accept to the first byte
    int request_timeout_ms = 5'000;    // from accept to a complete line
    int write_timeout_ms = 30'000;     // for the reply to drain
    int max_connections = 500;         // at the cap the oldest idle one is dropped
    int listen_backlog = 4096;         // the system may cap it lower
    int max_connections_per_address = 8;
    int max_entries_per_address = 8;
    int max_players = 100'000;         // entries in the store, all addresses together
    double requests_per_second = 1.0;  // per source address, refill rate
    int request_burst = 20;            // per source address, bucket size
    bool exempt_loopback = true;       // loopback sources skip the per-address limits
    // Reachability checks: per requesting address and minute, at once in
    // all, and how long one connect-back may take. Loopback is not exempt.
    int checks_per_minute = 3;
    int max_checks = 64;
    int check_timeout_ms = 3'000;
};

struct NewAddress {
    bool enabled = false;
    QString port, path, host;
};

// Where the players present are kept: this process's memory, or a Redis
// server shared by several directory servers.
struct StoreConfig {
    enum class Kind { Memory, Redis };
    Kind kind = Kind::Memory;
    QString host = QStringLiteral("127.0.0.1");  // numeric: no name lookup blocks the server
    quint16 port = 6379;
    int db = 0;
    QString password;
    // For the log: never shows the password.
    QString shown() const;
};

// The relay for players behind a carrier-grade NAT: off unless turned on.
struct RelayConfig {
    bool enabled = false;
    QHostAddress listen_address = QHostAddress(QHostAddress::AnyIPv4); // control and public ports
    quint16 control_port = 7070;      // 0: one the system picks
    QHostAddress public_address;      // IPv4 announced to players; required when enabled
    quint16 first_port = 40000;       // the public ports: port_count from here
    int port_count = 100;
    int max_players = 50;
    qint64 grace_ms = 60'000;         // ports kept for a player whose control connection dropped
    qint64 bytes_per_second = 256 * 1024; // per player, both ways
    qint64 idle_ms = 600'000;         // a joined connection, or a control one, with no byte
    qint64 first_byte_ms = 30'000;    // for a connection's first byte
    qint64 open_ms = 10'000;          // for the player's data connection to arrive
    // Who may borrow ports: a player the directory lists from the address
    // its control connection comes from, or one holding the directory's
    // ticket. Without require_proof anybody may, but only a player who
    // proved itself keeps its ports through the grace.
    bool require_proof = true;
    QByteArray ticket_key;            // HMAC key shared by a fleet; empty: a random one per process
    qint64 ticket_seconds = 300;      // how long a ticket is good for
    // Per source address, so that one host cannot take every slot; sized
    // for a carrier-grade NAT that puts many players behind one address.
    int max_allocations_per_address = 8;
    int max_connections_per_address = 16; // on the control port, data connections included
    int allocations_per_minute = 30;      // "alloca" lines, with a burst as large

    bool operator==(const RelayConfig &) const = default;
};

struct DirectoryConfig {
    QHostAddress listen_address = QHostAddress(QHostAddress::AnyIPv4);
    quint16 listen_port = 80;

    QString contact;
    QString website;
    qint64 player_timeout_ms = 11 * 60 * 1000;
    int list_limit = 5000;     // players in one list, most recently seen first
    int list_max_bytes = 600'000;

    // Character answered to an accepted keep-alive; the client acts only on
    // "0", "1" and "2", so anything else means "all is fine".
    QString keepalive_reply = QStringLiteral("k");

    QImage banner_picture;     // null: no banner is served
    QString banner_link;
    QString banner_tooltip;

    NewAddress newaddr;

    QSet<QString> banned_serials;
    QList<QPair<QHostAddress, int>> banned_subnets;

    // Where ratings and counted matches are kept with the in-memory list;
    // empty: in memory only. Relative names are taken from the config's folder.
    QString ratings_file = QStringLiteral("quarzetto-classifiche.sqlite");
    RatingRules rating_rules;
    // Shown in the web page's "how to join": where to download the program
    // (the web site when empty) and the server to enter in it.
    QString web_download;
    QString web_server;

    Limits limits;
    StoreConfig store;
    RelayConfig relay;
    LogLevel log_level = LogLevel::Normal;
    qint64 summary_interval_ms = 60'000;  // one summary line this often
};

// Hard bounds that keep every reply readable by the client.
inline constexpr int kMaxListLimit = 20'000;
inline constexpr int kMaxListBytes = 999'999;
inline constexpr int kMaxTextLine = 200;

// "ADDRESS:PORT", "[v6]:PORT" or ":PORT"/"PORT" (all IPv4 interfaces).
bool parse_listen(const QString &text, QHostAddress &address, quint16 &port);

// "memory" or "redis://[:PASSWORD@]HOST[:PORT][/DB]" with a numeric HOST
// (or "localhost"), DB 0..15.
bool parse_store_url(const QString &text, StoreConfig &store);

// "FIRST-LAST", both 1..65535, at least two ports.
bool parse_port_range(const QString &text, quint16 &first, int &count);

// Reads an INI file over the defaults of `config`. Relative picture paths are
// taken from the file's folder. On failure `error` says what (in Italian).
bool load_config(const QString &path, DirectoryConfig &config, QString &error);

// Reads INI text; `base_dir` resolves relative file names.
bool parse_config(const QString &text, const QString &base_dir, DirectoryConfig &config, QString &error);

} // namespace qz::directory
