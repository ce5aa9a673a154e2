#pragma once

#include <string>
#include <vector>

// The subcommands of qvzip. Each takes its arguments after the subcommand's name and answers
// the exit status: 0 on success, 1 with the library's error text on stderr, 2 for bad usage.
int Create(const std::vector<std::string> &args);
int Add(const std::vector<std::string> &args);
int Delete(const std::vector<std::string> &args);
int Duplicate(const std::vector<std::string> &args);
int Compact(const std::vector<std::string> &args);
int Comment(const std::vector<std::string> &args);
int List(const std::vector<std::string> &args);
int Extract(const std::vector<std::string> &args);
