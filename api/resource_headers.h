// Texts of the response headers the resource routes send: "Record_count",
// "Record_size", "Remote_duration" and, on failure, "Error_Message".
#ifndef VLQZ_API_RESOURCE_HEADERS_H_
#define VLQZ_API_RESOURCE_HEADERS_H_

#include <chrono>
#include <string>
#include <string_view>

#include "data/dataset.h"

namespace vlqz::api {

// Form encoding of a header value: a blank becomes "+"; ASCII letters,
// digits and @ ! $ ' ( ) * - . _ stay; every other byte becomes "%" and two
// upper-case hexadecimal digits (so a UTF-8 character gives one escape per
// byte).
std::string UrlEncode(std::string_view text);

// 7 plus, for each field of `rows`, its data size (json::FieldDataSize) and
// the length of its name.
int RecordSize(const data::DataSet& rows);

// `elapsed` in days (a day is 1.0) as a general float text: up to 15
// significant digits, exponent form below 0.00001, the process locale's
// decimal separator.
std::string DurationInDaysText(std::chrono::nanoseconds elapsed);

}  // namespace vlqz::api

#endif  // VLQZ_API_RESOURCE_HEADERS_H_
