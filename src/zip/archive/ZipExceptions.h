#pragma once

#include <stdexcept>

namespace qvzip {

// Misuse of the library raises these. The public extraction calls and ZipArchive::Open turn
// every std::exception raised inside them (these, std::bad_alloc and file-system errors alike)
// into their fixed failure texts.
class RuntimeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutOfBoundsException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

class NilObjectException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

} // namespace qvzip
