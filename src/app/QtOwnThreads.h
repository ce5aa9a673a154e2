#pragma once

#include <QApplication>

#include <optional>

class ThreadStartWait;

// Qt starts two threads of its own just once, and whoever needs them waits for them without end
// when they did not start: its D-Bus connection's thread, which every use of the bus waits on (the
// launcher count; on X11 also the accessibility bridge of the first label and the global menu of
// the first menu bar), and X11's event reader, without which the window never gets an event and
// stays black. These start them once a thread can start, and check that they run.
namespace QtOwnThreads {

// Starts Qt's D-Bus thread. False when it did not start all the same (its place under a limit on
// tasks taken by another process meanwhile): Qt cannot start it again in this process.
bool StartDBusThread(ThreadStartWait &wait);

// Makes the application from argc and argv, which it refers to for its life. Where the X event
// reader it starts did not start, makes it again from the same arguments once a thread can start.
void MakeApplication(std::optional<QApplication> &application, int &argc, char **argv, ThreadStartWait &wait);

} // namespace QtOwnThreads
