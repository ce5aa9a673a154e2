// qvzip: creates, edits, lists and extracts zip archives with the project's zip library.
#include "Commands.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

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

} // namespace

int main(int argc, char **argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::printf("qvzip %s\n", QV_VERSION);
        return 0;
    }
    const std::map<std::string, int (*)(const std::vector<std::string> &)> commands = {
        {"create", Create},   {"add", Add},         {"delete", Delete}, {"duplicate", Duplicate},
        {"compact", Compact}, {"comment", Comment}, {"list", List},     {"extract", Extract},
    };
    const auto command = argc > 1 ? commands.find(argv[1]) : commands.end();
    const int status = command == commands.end() ? 2 : command->second({argv + 2, argv + argc});
    if (status == 2)
        std::fputs(kUsage, stderr);
    return status;
}
