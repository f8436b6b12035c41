/*
 * Checks the tokenizer in two ways: by the kind and text of each token, and by the rule that the
 * tokens cover the input without gap or overlap. The case table applies both checks to every row,
 * using one helper that renders tokens as readable text and another that walks their offsets.
 * Random bytes go through the coverage check alone, since no expected token list exists for them.
 */
#include "platform/db/sql/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/test_case_name.h"

namespace vlqz::sql {
namespace {

const char* KindName(TokenKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new kind that lacks a name here.
  switch (kind) {
    case TokenKind::kWhitespace: return "ws";
    case TokenKind::kComment: return "comment";
    case TokenKind::kString: return "str";
    case TokenKind::kQuotedIdentifier: return "qid";
    case TokenKind::kIdentifier: return "id";
    case TokenKind::kNumber: return "num";
    case TokenKind::kParameter: return "param";
    case TokenKind::kHashName: return "hash";
    case TokenKind::kLeftParen: return "(";
    case TokenKind::kRightParen: return ")";
    case TokenKind::kComma: return ",";
    case TokenKind::kDot: return ".";
    case TokenKind::kSemicolon: return ";";
    case TokenKind::kOperator: return "op";
  }
  // Reached only by a value outside the listed kinds.
  return "?";
}

// "kind[text]" per token, blanks between; "!" marks an unterminated token.
std::string Describe(std::string_view sql) {
  std::string out;
  for (const Token& t : Tokenize(sql)) {
    if (!out.empty()) out += ' ';
    out += KindName(t.kind);
    if (t.unterminated) out += '!';
    out += '[';
    out += t.text;
    out += ']';
  }
  return out;
}

// Every token starts where the previous one ended and the texts join to the input.
void ExpectExactCover(std::string_view sql) {
  // The function returns void because ASSERT_* leaves it with a plain return. That ends this
  // helper only, not the test that called it.
  std::string joined;
  std::size_t expected_offset = 0;
  for (const Token& t : Tokenize(sql)) {
    ASSERT_EQ(t.offset, expected_offset);
    // An empty token would pass the offset checks, yet it would mean that the tokenizer had not
    // advanced.
    ASSERT_FALSE(t.text.empty());
    // Comparing addresses proves that the text is a view into the input; a copy with equal bytes
    // would fail.
    ASSERT_EQ(t.text.data(), sql.data() + t.offset);
    expected_offset = t.end();
    joined += t.text;
  }
  EXPECT_EQ(joined, sql);
}

struct Case {
  const char* sql;
  const char* tokens;
};

void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.sql)); }

class TokenizerCases : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerCases, SplitsAndRejoins) {
  const Case& c = GetParam();
  EXPECT_EQ(Describe(c.sql), c.tokens);
  ExpectExactCover(c.sql);
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, TokenizerCases,
    ::testing::Values(
        Case{"", ""}, Case{"SELECT a,b FROM t;", "id[SELECT] ws[ ] id[a] ,[,] id[b] ws[ ] id[FROM] ws[ ] id[t] ;[;]"},
        Case{"WHERE itemref =:ID;", "id[WHERE] ws[ ] id[itemref] ws[ ] op[=] param[:ID] ;[;]"},
        Case{"'a;b :x' x", "str['a;b :x'] ws[ ] id[x]"}, Case{"'it''s' ''", "str['it''s'] ws[ ] str['']"},
        Case{"\"Po\"\"s\".x", "qid[\"Po\"\"s\"] .[.] id[x]"},
        Case{"/* it's \"q\" ; :p */x", "comment[/* it's \"q\" ; :p */] id[x]"},
        Case{"a -- it's ; :p\r\nb", "id[a] ws[ ] comment[-- it's ; :p] ws[\r\n] id[b]"},
        Case{"a--x", "id[a] comment[--x]"}, Case{"a::int :: :x", "id[a] op[::] id[int] ws[ ] op[::] ws[ ] param[:x]"},
        Case{": x :1", "op[:] ws[ ] id[x] ws[ ] op[:] num[1]"},
        Case{"FROM #dummy)", "id[FROM] ws[ ] hash[#dummy] )[)]"}, Case{"# x", "op[#] ws[ ] id[x]"},
        Case{"1.5e-3 .5 7. 2e x1",
             "num[1.5e-3] ws[ ] num[.5] ws[ ] num[7.] ws[ ] num[2] id[e] "
             "ws[ ] id[x1]"},
        Case{"a<=b<>c!=d||e==f",
             "id[a] op[<=] id[b] op[<>] id[c] op[!=] id[d] op[||] id[e] "
             "op[==] id[f]"},
        Case{"count(*)=1", "id[count] ([(] op[*] )[)] op[=] num[1]"}, Case{"GUID'{ab}'", "id[GUID] str['{ab}']"},
        Case{"\xc3\xa9t\xc3\xa9 _x$1", "id[\xc3\xa9t\xc3\xa9] ws[ ] id[_x$1]"},
        Case{"'open ; end", "str!['open ; end]"}, Case{"'x''", "str!['x'']"}, Case{"\"open", "qid![\"open]"},
        Case{"x /* open ; 'q", "id[x] ws[ ] comment![/* open ; 'q]"}, Case{"/*/", "comment![/*/]"}, Case{"-", "op[-]"},
        Case{":", "op[:]"}),
    [](const auto& info) { return vlqz::testing::CaseNameFromText(info.index, info.param.sql); });

TEST(Tokenizer, KeywordsIgnoreCaseButNotQuoting) {
  // Tokens 1 and 3 are the blanks, so the three words sit at 0, 2 and 4.
  const std::vector<Token> tokens = Tokenize("select \"SELECT\" Select");
  EXPECT_TRUE(tokens[0].IsKeyword("SELECT"));
  EXPECT_FALSE(tokens[2].IsKeyword("SELECT"));
  EXPECT_TRUE(tokens[4].IsKeyword("select"));
  EXPECT_FALSE(tokens[4].IsKeyword("selec"));
}

TEST(Tokenizer, ArbitraryBytesAreCoveredExactly) {
  std::mt19937 rng(20240301);
  // Mostly bytes that open, close or extend tokens, so that neighbouring ones often combine into
  // comments, operators or unclosed strings.
  const std::string alphabet = "'\"-/*:#;(),.=<>|!$_aZ09 \r\n\t\x80\xff";
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 39.
    std::string sql(rng() % 40, '\0');
    for (char& c : sql) {
      c = (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    ExpectExactCover(sql);
    // A failed ASSERT_* in the helper does not stop this loop by itself. The first such failure
    // therefore reports its input, escaped, and ends the test.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input: " << ::testing::PrintToString(sql);
      return;
    }
  }
}

TEST(Tokenizer, EmbeddedNulIsAnOperatorByte) {
  // The explicit length 3 keeps the bytes after the NUL, where a plain literal would end the
  // string at "a". The expected text adds the NUL as a single char for the same reason.
  const std::string sql("a\0b", 3);
  EXPECT_EQ(Describe(sql), std::string("id[a] op[") + '\0' + "] id[b]");
}

}  // namespace
}  // namespace vlqz::sql
