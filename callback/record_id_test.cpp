/*
 * Checks the record id bytes in both directions, including the sign and range limits, and then
 * data of the wrong length.
 */
#include "callback/record_id.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vlqz::callback {
namespace {

TEST(RecordIdTest, IntegersGoOutMostSignificantByteFirstAndReadBack) {
  struct Case {
    std::int32_t value;
    const char* bytes;
  } cases[] = {
      {0, "\x00\x00\x00\x00"},         {258, "\x00\x00\x01\x02"},       {-1, "\xFF\xFF\xFF\xFF"},
      {INT32_MIN, "\x80\x00\x00\x00"}, {INT32_MAX, "\x7F\xFF\xFF\xFF"}, {0x12345678, "\x12\x34\x56\x78"},
  };
  for (const auto& c : cases) {
    // The length is given because most of these literals contain zero bytes, at which a plain C
    // string would end.
    const std::string expected(c.bytes, 4);
    EXPECT_EQ(IntegerToByteArray(c.value), expected) << c.value;
    EXPECT_EQ(ByteArrayToInteger(expected), c.value) << c.value;
  }
}

TEST(RecordIdTest, ShortDataReadsAsMinusOneAndLongDataFails) {
  // Each length from 0 to 3 gives -1, the same result as four FF bytes, so a reader cannot tell
  // the two apart.
  for (std::string_view bytes : {std::string_view(""), std::string_view("\x01", 1), std::string_view("\x00\x01", 2),
                                 std::string_view("\x00\x01\x02", 3)})
    EXPECT_EQ(ByteArrayToInteger(bytes), -1) << bytes.size();
  try {
    ByteArrayToInteger(std::string_view("\x00\x00\x00\x01\x02", 5));
    FAIL() << "5 bytes were accepted";
  } catch (const vlqz::Error& e) {
    EXPECT_STREQ(e.what(), "Too many bytes");
  }
}

}  // namespace
}  // namespace vlqz::callback
