/*
 * Keeps the arguments after the program name and compares them with switch names, ignoring letter
 * case.
 */
#include "host/command_line.h"

#include "platform/http/name_value_list.h"

namespace vlqz::host {

CommandLine::CommandLine(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool CommandLine::HasSwitch(std::string_view name) const {
  for (const auto& a : args_) {
    // A lone "-" names nothing and is passed over. Only one introducer is cut off, so "--TEST" is
    // compared as "-TEST" and does not match "TEST".
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/')) continue;
    if (EqualsIgnoreCase(std::string_view(a).substr(1), name)) return true;
  }
  return false;
}

std::string CommandLine::FirstUnknown(std::initializer_list<std::string_view> known) const {
  for (const auto& a : args_) {
    bool is_switch = a.size() >= 2 && (a[0] == '-' || a[0] == '/');
    bool recognised = false;
    for (auto name : known)
      recognised = recognised || (is_switch && EqualsIgnoreCase(std::string_view(a).substr(1), name));
    if (!recognised) return a;
  }
  return {};
}

}  // namespace vlqz::host
