#pragma once

// Raises the soft limit on open descriptors to the hard one, as servers do: every connection costs
// descriptors, and the soft limit is often set low for interactive programs. Where the hard limit
// is unlimited, the system's ceiling (fs.nr_open) is taken. A failure is said on stderr; the
// server then runs within the soft limit.
void RaiseOpenFilesLimit();
