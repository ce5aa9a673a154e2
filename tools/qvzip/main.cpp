// qvzip: creates, edits, lists and extracts zip archives with the project's zip library.
#include "Commands.h"
#include "StandardStreams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// Printed on stdout for --help, and on stderr whenever the subcommand is unknown or a command
// answers 2.
constexpr const char *kUsage =
    "usage: qvzip create [--macbinary never|smart|always] [--comment TEXT] ARCHIVE PATH...\n"
    "       qvzip add [--macbinary never|smart|always] ARCHIVE PATH...\n"
    "       qvzip delete ARCHIVE NAME...\n"
    "       qvzip duplicate ARCHIVE NAME NEWNAME\n"
    "       qvzip compact ARCHIVE\n"
    "       qvzip comment ARCHIVE TEXT\n"
    "       qvzip list ARCHIVE\n"
    "       qvzip extract ARCHIVE DEST\n"
    "       qvzip --help | --version\n";

// Prints the usage or the version; 1 with the reason when it could not be written.
int Print(const std::string &text) {
    // A write can land in the buffer and still fail at the flush, so both must succeed before 0 is
    // answered.
    int error = WriteToStandardOutput(text);
    if (error == 0)
        error = FlushStandardOutput();
    if (error == 0)
        return 0;
    std::fprintf(stderr, "qvzip: writing to standard output failed: %s\n", std::strerror(error));
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (!HoldClosedStandardStreams()) {
        std::fprintf(stderr, "qvzip: holding the closed standard streams failed: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    // --help and --version count only as the sole argument; with anything after them they reach
    // the lookup, match no command and give the usage with status 2.
    if (argc == 2 && first == "--help")
        return Print(kUsage);
    if (argc == 2 && first == "--version")
        return Print(std::string("qvzip ") + QV_VERSION + "\n");
    const std::map<std::string, int (*)(const std::vector<std::string> &)> commands = {
        {"create", Create},   {"add", Add},         {"delete", Delete}, {"duplicate", Duplicate},
        {"compact", Compact}, {"comment", Comment}, {"list", List},     {"extract", Extract},
    };
    // With no argument nothing is looked up and the status is 2. A command gets argv from its
    // third entry on; e.g. "qvzip list a.zip" passes just {"a.zip"}.
    const auto command = argc > 1 ? commands.find(argv[1]) : commands.end();
    const int status = command == commands.end() ? 2 : command->second({argv + 2, argv + argc});
    if (status == 2)
        std::fputs(kUsage, stderr);
    return status;
}
