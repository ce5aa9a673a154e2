#include "QtOwnThreads.h"

#include "platform/thread/ThreadStartError.h"

#include <QDBusConnection>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QtOwnThreads {

namespace {

// The threads of this process, by their task numbers.
std::set<std::string> Tasks() {
    std::set<std::string> tasks;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error))
        tasks.insert(task.path().filename().string());
    return tasks;
}

// Whether a thread was started since before was taken. Start-up runs on one thread, so a thread
// that is new is the one just asked for; a thread that failed to start leaves no task.
bool Started(const std::set<std::string> &before) {
    const std::set<std::string> after = Tasks();
    for (const std::string &task : after)
        if (!before.contains(task))
            return true;
    return false;
}

} // namespace

// Asking for a connection by name makes Qt's connection manager, whose thread starts then, without
// connecting to any bus.
bool StartDBusThread(ThreadStartWait &wait) {
    wait.UntilOneCan();
    const std::set<std::string> before = Tasks();
    const QDBusConnection unconnected(QStringLiteral("quorvanta-no-such-connection"));
    return Started(before);
}

void MakeApplication(std::optional<QApplication> &application, int &argc, char **argv,
                     ThreadStartWait &wait) {
    // The application takes its own options out of argv.
    const std::vector<char *> arguments(argv, argv + argc + 1);
    const int count = argc;
    bool said = false;
    for (;;) {
        wait.UntilOneCan();
        const std::set<std::string> before = Tasks();
        application.emplace(argc, argv);
        if (QGuiApplication::platformName() != QLatin1String("xcb") || Started(before))
            return;
        if (!std::exchange(said, true))
            std::fprintf(stderr,
                         "quorvanta-server: the X event reader could not start; making the application "
                         "again once a thread can start\n");
        application.reset();
        std::copy(arguments.begin(), arguments.end(), argv);
        argc = count;
    }
}

} // namespace QtOwnThreads
