// Who may use the API: the authorised server users ("Integration"/
// "NameFilter") and whether a query may run without a user check
// ("Integration"/"AllowAnonymous"). Both are read once per request, so an
// edited settings file applies to the next request without a restart; the
// source behind the interface decides how it notices the edit.
#ifndef VLQZ_API_ACCESS_RULES_H_
#define VLQZ_API_ACCESS_RULES_H_

#include <string>

namespace vlqz::api {

struct AccessRules {
  // Comma text of the server user names allowed to log in; empty allows all.
  std::string name_filter;
  // Query routes may log in with the service login, checking no user.
  bool allow_anonymous = false;
};

class AccessRulesSource {
 public:
  virtual ~AccessRulesSource() = default;
  // The rules in force now. Called once per request, from any thread.
  virtual AccessRules Current() = 0;
};

// Rules that never change (tests, tools).
class FixedAccessRules : public AccessRulesSource {
 public:
  explicit FixedAccessRules(AccessRules rules) : rules_(std::move(rules)) {}
  AccessRules Current() override { return rules_; }

 private:
  AccessRules rules_;
};

}  // namespace vlqz::api

#endif  // VLQZ_API_ACCESS_RULES_H_
