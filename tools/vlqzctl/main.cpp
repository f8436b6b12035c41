// vlqzctl: the admin tool (demo set-up, server users, relay messages, live log
// viewer, web hook sink). Dispatches to the registered commands.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/vlqzctl/command.h"

namespace vlqzctl {

// The vector is made on the first call. Registrars in different source files run in no fixed order
// before main, and this way the first of them already finds a list to add to.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// Compares whole words at any position, so "--port=80" does not count as "--port".
bool HasFlag(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The first occurrence wins: "--port 1 --port 2" gives "1". The word after the flag is taken as it
// is, even if it begins with dashes.
std::string Option(const std::vector<std::string>& args, const std::string& flag, const std::string& fallback) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end()) return fallback;
  if (++it == args.end()) throw std::runtime_error("option " + flag + " needs a value");
  return *it;
}

std::optional<std::int64_t> IntegerOption(const std::vector<std::string>& args, const std::string& flag,
                                          std::int64_t low, std::int64_t high) {
  const std::string text = Option(args, flag);
  // The flag is looked up again because an empty text may also have been typed as the value. That
  // case must go on to the number check and be refused, not pass as absent.
  if (std::find(args.begin(), args.end(), flag) == args.end()) return std::nullopt;
  std::int64_t value = 0;
  // from_chars skips no spaces and accepts no plus sign. For "80x" it stops at the x, so `end`
  // falls short of the text's end; a number too big for 64 bits sets `ec`.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw std::runtime_error(flag + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                             ", not '" + text + "'");
  return value;
}

std::string OneLine(std::string_view value) {
  std::string line;
  line.reserve(value.size());
  for (char c : value) {
    switch (c) {
      // The backslash is escaped too, so that a typed backslash and n stay distinct from a real
      // line break.
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  return line;
}

}  // namespace vlqzctl

namespace {
void PrintHelp() {
  std::printf("usage: vlqzctl COMMAND [options]   (vlqzctl COMMAND --help for details)\n\ncommands:\n");
  // A copy is sorted, which leaves the registry in its order of registration.
  auto commands = vlqzctl::Registry();
  std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& c : commands) std::printf("  %-16s %s\n", c.name.c_str(), c.summary.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    PrintHelp();
    // Help that was asked for is a success; a call without any words prints the same text but
    // exits with 2, like an unknown command.
    return words.empty() ? 2 : 0;
  }
  for (const auto& c : vlqzctl::Registry()) {
    if (c.name != words[0]) continue;
    std::vector<std::string> args(words.begin() + 1, words.end());
    // Looked at before the command runs, so help appears even when the other options are wrong.
    if (vlqzctl::HasFlag(args, "--help") || vlqzctl::HasFlag(args, "-h")) {
      std::printf("%s\n", c.usage.c_str());
      return 0;
    }
    try {
      // Commands report errors by throwing; a std::exception becomes one line on stderr and exit
      // status 1.
      return c.run(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vlqzctl %s: %s\n", c.name.c_str(), e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "vlqzctl: unknown command '%s'\n", words[0].c_str());
  PrintHelp();
  return 2;
}
