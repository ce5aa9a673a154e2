#pragma once

// The descriptors free below the process's soft limit on open files.
struct DescriptorCount {
    int free = 0;
    int limit = 0;
    // Why the count could not be made; 0 when it was.
    int error = 0;
};

// Counts from the process's open descriptors without opening any but the one that lists them, so
// that the count itself never takes the last one another thread needs.
DescriptorCount CountFreeDescriptors();
