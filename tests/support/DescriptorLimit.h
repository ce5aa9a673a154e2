#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <utility>

namespace qvtest {

// Whether the sanitizers' runtime is in: it needs descriptors of its own (UndefinedBehaviorSanitizer
// opens a pipe to check a type it has not met yet), so a limit that leaves none free would fail it.
#if defined(__has_feature)
constexpr bool kUnderSanitizers = __has_feature(address_sanitizer);
#else
constexpr bool kUnderSanitizers = false;
#endif

// Lowers the soft limit on open descriptors to what is open now plus `spare`, or raises it to the
// hard limit as the server does at start, and restores it.
class DescriptorLimit {
public:
    struct ToHardLimit {};

    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(lowestFree + spare);
        ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    explicit DescriptorLimit(ToHardLimit /*unused*/) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit raised = saved;
        raised.rlim_cur = saved.rlim_max;
        ok = setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~DescriptorLimit() { Restore(); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    // Whether the limit was set (lowered, or raised).
    bool Lowered() const { return ok; }
    void Restore() {
        if (std::exchange(ok, false))
            setrlimit(RLIMIT_NOFILE, &saved);
    }

private:
    rlimit saved{};
    bool ok = false;
};

} // namespace qvtest
