#pragma once
// What a bench reads about a process: its CPU time and resident memory.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/resource.h>

namespace qz::bench {

// This process's CPU time, user and system.
inline double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/PID/FILE ("self" for 0) starting with `key`, without it.
inline QByteArray proc_field(qint64 pid, const char *file, const QByteArray &key)
{
    const QString path = QStringLiteral("/proc/%1/%2")
                             .arg(pid ? QString::number(pid) : QStringLiteral("self"), QLatin1String(file));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed();
    return {};
}

// Resident memory in KB; -1 when unreadable.
inline long resident_kb(qint64 pid = 0)
{
    const QByteArray v = proc_field(pid, "status", "VmRSS:");
    return v.isEmpty() ? -1 : v.split(' ').first().toLong();
}

// CPU time the main thread of another process ran, from the scheduler's own
// count (nanoseconds, unlike the clock ticks of /proc/PID/stat).
inline double main_thread_cpu_seconds(qint64 pid)
{
    return proc_field(pid, "schedstat", "").split(' ').first().toDouble() / 1e9;
}

} // namespace qz::bench
