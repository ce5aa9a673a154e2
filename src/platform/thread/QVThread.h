#pragma once

#include <QCoroTask>
#include <QObject>

#include <optional>

// Base of the server's cooperative threads. Each thread is a coroutine on the main
// thread's event loop: it gives way exactly where it awaits, so the state it shares
// with the rest of the program needs no locks.
class QVThread : public QObject {
    Q_OBJECT

public:
    // Every Sleep waits timeScale times its period; tests pass a small scale to run long periods
    // quickly.
    explicit QVThread(double timeScale, QObject *parent = nullptr);
    ~QVThread() override;

    // Starts the thread's body on the next turn of the event loop and returns at once. Does nothing
    // while the body is running.
    void Run();
    // A suspended thread stays in its next (or current) Sleep until Resume.
    void Suspend();
    void Resume();
    // Ends the body at its next (or current) Sleep.
    void Kill();

    bool IsRunning() const { return running; }

    // Kills every thread among owner's descendants and runs the event loop until all of them have
    // finished or boundMs have passed; returns whether all finished. Used at exit, so that no
    // coroutine is left suspended.
    static bool KillAll(const QObject &owner, int boundMs);

signals:
    void finished();
    void killRequested();
    void stateChanged();

protected:
    // The thread's body.
    virtual QCoro::Task<> Event_Run() = 0;
    // Waits ms milliseconds (scaled), longer while suspended.
    QCoro::Task<> Sleep(int ms);
    // Ends the body here once Kill has been called; for a body that awaits something other than
    // Sleep and must not go on after it.
    void ThrowIfKilled() const;

private:
    struct Killed {};
    QCoro::Task<> RunBody();

    const double timeScale;
    bool running = false;
    bool suspended = false;
    bool killed = false;
    std::optional<QCoro::Task<>> body;
};
