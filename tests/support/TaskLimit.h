#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <functional>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace qvtest {

// Holds a process in a pids cgroup of its own, whose limit can be set to the tasks the process
// runs now: it then cannot start another thread (pthread_create fails with EAGAIN), as when a
// service reaches its task limit. Unlike RLIMIT_NPROC this binds root too. Needs root and a pids
// controller, of cgroup v1 or v2; Held says whether the process is in.
class TaskLimit {
public:
    // process 0: none yet; a child joins with ChildJoins.
    explicit TaskLimit(pid_t process) {
        const QString name = QStringLiteral("/qvtest-tasks-%1").arg(::getpid());
        if (QFile::exists(kVersion1))
            group = kVersion1 + name;
        else if (ReadText(kVersion2 + QStringLiteral("/cgroup.controllers")).contains("pids") &&
                 WriteText(kVersion2 + QStringLiteral("/cgroup.subtree_control"), "+pids"))
            group = kVersion2 + name;
        held =
            !group.isEmpty() && QDir().mkpath(group) &&
            (process == 0 || WriteText(group + QStringLiteral("/cgroup.procs"), QByteArray::number(process)));
    }
    ~TaskLimit() {
        if (group.isEmpty())
            return;
        // Whatever is left in the group goes back to the top, so that the group can go.
        const QString top = QFileInfo(group).path();
        for (const QByteArray &task : ReadText(group + QStringLiteral("/cgroup.procs")).split('\n'))
            if (!task.isEmpty())
                WriteText(top + QStringLiteral("/cgroup.procs"), task);
        QDir().rmdir(group);
    }
    TaskLimit(const TaskLimit &) = delete;
    TaskLimit &operator=(const TaskLimit &) = delete;

    bool Held() const { return held; }
    // No task more than those running now.
    bool Freeze() {
        return held && WriteText(Limit(), ReadText(group + QStringLiteral("/pids.current")).trimmed());
    }
    bool Lift() { return held && WriteText(Limit(), "max"); }
    // No more than tasks in all.
    bool LimitTo(int tasks) { return held && WriteText(Limit(), QByteArray::number(tasks)); }
    // For QProcess::setChildProcessModifier: the child joins the group before it runs anything.
    std::function<void()> ChildJoins() const {
        const QByteArray procs = QFile::encodeName(group + QStringLiteral("/cgroup.procs"));
        return [procs] {
            // "0" names the writer; only calls safe between fork and exec.
            const int file = ::open(procs.constData(), O_WRONLY);
            if (file < 0 || ::write(file, "0", 1) != 1)
                ::_exit(126);
            ::close(file);
        };
    }
    // How many tasks the limit has refused to start.
    long Refusals() const {
        const QByteArray events = ReadText(group + QStringLiteral("/pids.events"));
        return events.startsWith("max ") ? events.mid(4).trimmed().toLong() : 0;
    }

private:
    static inline const QString kVersion1 = QStringLiteral("/sys/fs/cgroup/pids");
    static inline const QString kVersion2 = QStringLiteral("/sys/fs/cgroup");

    QString Limit() const { return group + QStringLiteral("/pids.max"); }
    static QByteArray ReadText(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool WriteText(const QString &path, const QByteArray &text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
    }

    QString group;
    bool held = false;
};

} // namespace qvtest
