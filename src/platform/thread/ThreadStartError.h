#pragma once

// 0 when a thread can be made now, else the system's reason (EAGAIN at the system's or a cgroup's
// limit on tasks). QThread::start says only that it failed, and QThreadPool not even that: a
// thread that ends at once tells the reason first.
int ThreadStartError();
