#pragma once

// Raises the soft limit on open descriptors to the hard one, as servers do: every connection costs
// descriptors, and the soft limit is often set low for interactive programs. Where the hard limit
// is unlimited, the system's ceiling (fs.nr_open) is taken. A failure is said on stderr; the
// server then runs within the soft limit.
void RaiseOpenFilesLimit();

// Stops start-up (StartupError) where the soft limit on open files leaves no room for one upload
// beside what the idle server holds and keeps in reserve; the message names the limit and the least
// that serves. Called first, before anything opens a descriptor (Qt's threads and platform cannot
// start without theirs, and end the process): what Qt will hold is foreseen from its pool's threads
// and whether the application is to reach a screen (onAScreen).
void CheckOpenFilesLimitBeforeQt(bool onAScreen);

// The same once the window's platform and Qt's pool threads are up, from what they hold (a desktop
// session may hold more than foreseen); called before anything else opens.
void CheckOpenFilesLimit();
