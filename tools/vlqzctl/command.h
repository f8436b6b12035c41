// vlqzctl's command registry. Each command lives in its own cmd_*.cpp and
// registers itself with VLQZCTL_COMMAND; main.cpp dispatches on the first word.
#ifndef VLQZ_TOOLS_VLQZCTL_COMMAND_H_
#define VLQZ_TOOLS_VLQZCTL_COMMAND_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlqzctl {

// args: the words after the command name. Returns the process exit status.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct Command {
  std::string name;
  std::string summary;  // one line for `vlqzctl --help`
  std::string usage;    // full text for `vlqzctl NAME --help`
  CommandFn run;
};

std::vector<Command>& Registry();

struct Registrar {
  explicit Registrar(Command c) { Registry().push_back(std::move(c)); }
};

// Small helpers for "--name value" options.
bool HasFlag(const std::vector<std::string>& args, const std::string& flag);
// Value after `flag`, or `fallback` when absent. Throws on a flag without value.
std::string Option(const std::vector<std::string>& args, const std::string& flag, const std::string& fallback = "");
// The whole number after `flag`, or nullopt when absent. Throws when it is not
// a number from `low` to `high`, naming the flag, the range and the text.
std::optional<std::int64_t> IntegerOption(const std::vector<std::string>& args, const std::string& flag,
                                          std::int64_t low, std::int64_t high);

// `value` on one line: backslash, line breaks and tabs written as \\, \n, \r
// and \t, so that a value never looks like a new column or row.
std::string OneLine(std::string_view value);

}  // namespace vlqzctl

#define VLQZCTL_CONCAT2(a, b) a##b
#define VLQZCTL_CONCAT(a, b) VLQZCTL_CONCAT2(a, b)
#define VLQZCTL_COMMAND(...) \
  static ::vlqzctl::Registrar VLQZCTL_CONCAT(vlqzctl_registrar_, __LINE__)(::vlqzctl::Command{__VA_ARGS__})

#endif  // VLQZ_TOOLS_VLQZCTL_COMMAND_H_
