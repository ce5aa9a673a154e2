#pragma once

// Arms the failure of one system call in a test linked with the fail-call library; see FailCall.c.
#ifdef __cplusplus
extern "C" {
#endif

// Fails call with error from its at-th matching call on, times calls (-1: all), on a descriptor or
// path whose name holds pathPart (null or empty: any; ending in '$': whose name ends in the rest).
// An error of 0 makes a read or pread64 short instead of failing it. An empty call disarms.
void qv_fail_arm(const char *call, int error, long at, long times, const char *pathPart);
// How many calls have been failed since the last arming.
long qv_fail_count(void);

// Holds call for ms milliseconds after it is made, before it returns, from its at-th matching call
// on, times calls (-1: all), on a descriptor or path that matches pathPart as for a failure. A
// negative ms holds each such call until qv_delay_release(). An empty call disarms and releases.
void qv_delay_arm(const char *call, long ms, long at, long times, const char *pathPart);
// Lets every held call return, and any later one pass.
void qv_delay_release(void);
// How many calls have been held since the last arming, those held now included.
long qv_delay_count(void);

#ifdef __cplusplus
}
#endif
