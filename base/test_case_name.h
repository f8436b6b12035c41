// Names for the cases of a parameterised test whose cases carry no name of
// their own, so that a test's name says which case it is
// ("Dialect/TokenizerCases.SplitsAndRejoins/07_SELECT_a_b_FROM_t" rather
// than ".../7").
#ifndef VLQZ_BASE_TEST_CASE_NAME_H_
#define VLQZ_BASE_TEST_CASE_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vlqz::testing {

// Case `index` of a table, named by the words (runs of ASCII letters and
// digits) of its input `text`, joined by "_" up to about `limit`
// characters, after the index in two digits, which keeps names unique and
// in table order. Input without words reads "Empty" or "Symbols".
inline std::string CaseNameFromText(std::size_t index, std::string_view text, std::size_t limit = 40) {
  std::string name = std::to_string(index);
  if (name.size() < 2) name.insert(0, 1, '0');
  const std::size_t start = name.size();
  auto is_word = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < text.size() && name.size() - start < limit;) {
    if (!is_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_word(text[end])) ++end;
    name.append(1, '_').append(text.substr(i, end - i));
    i = end;
  }
  if (name.size() == start) name += text.empty() ? "_Empty" : "_Symbols";
  return name;
}

}  // namespace vlqz::testing

#endif  // VLQZ_BASE_TEST_CASE_NAME_H_
