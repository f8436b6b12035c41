// Command-line switches: a word introduced by "-" or "/", matched in any
// letter case ("-test", "/TEST").
#ifndef VLQZ_HOST_COMMAND_LINE_H_
#define VLQZ_HOST_COMMAND_LINE_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vlqz::host {

class CommandLine {
 public:
  CommandLine() = default;
  CommandLine(int argc, const char* const* argv);
  explicit CommandLine(std::vector<std::string> args) : args_(std::move(args)) {}

  bool HasSwitch(std::string_view name) const;
  // The first argument that is none of the `known` switches (a bare word
  // included: the program takes switches only); empty when all are known.
  std::string FirstUnknown(std::initializer_list<std::string_view> known) const;
  const std::vector<std::string>& args() const { return args_; }

 private:
  std::vector<std::string> args_;  // without the program name
};

}  // namespace vlqz::host

#endif  // VLQZ_HOST_COMMAND_LINE_H_
