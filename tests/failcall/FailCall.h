#pragma once

// Arms the failure of one system call in a test linked with the fail-call library; see FailCall.c.
#ifdef __cplusplus
extern "C" {
#endif

// Fails call with error from its at-th matching call on, times calls (-1: all), on a descriptor or
// path whose name holds pathPart (null or empty: any; ending in '$': whose name ends in the rest).
// An empty call disarms.
void qv_fail_arm(const char *call, int error, long at, long times, const char *pathPart);
// How many calls have been failed since the last arming.
long qv_fail_count(void);

#ifdef __cplusplus
}
#endif
