#include "platform/db/sql/parameters.h"

#include "platform/db/sql/tokenizer.h"

namespace vlqz::sql {

std::vector<std::string> ListParameters(std::string_view sql) {
  std::vector<std::string> names;
  Tokenizer tokenizer(sql);
  while (!tokenizer.Done()) {
    const Token token = tokenizer.Next();
    if (!token.Is(TokenKind::kParameter)) continue;
    const std::string_view name = token.text.substr(1);
    bool seen = false;
    // Queries carry a handful of parameters; a linear scan beats a hash set.
    for (const std::string& known : names) {
      if (EqualsIgnoreCase(known, name)) {
        seen = true;
        break;
      }
    }
    if (!seen) names.emplace_back(name);
  }
  return names;
}

}  // namespace vlqz::sql
