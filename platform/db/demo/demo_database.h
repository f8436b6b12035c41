// The demo alias "Demo": a small equipment-hire database for the embedded
// engine, with fixed credentials, stored queries for every api_v1 mode and
// a web hook pointing at the local sink. `vlqzctl init-demo` creates it.
//
// The rows are generated from a fixed pseudo-random sequence, so every
// created file holds the same data and tests can rely on the counts below.
#ifndef VLQZ_PLATFORM_DB_DEMO_DEMO_DATABASE_H_
#define VLQZ_PLATFORM_DB_DEMO_DEMO_DATABASE_H_

#include <cstdint>
#include <filesystem>

namespace vlqz::demo {

inline constexpr char kDemoAlias[] = "Demo";

// Application user of the demo: its password is stored scrambled.
inline constexpr char kDemoUserName[] = "demo";
inline constexpr char kDemoUserPassword[] = "demo-password";
inline constexpr char kDemoApiKey[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

// The server login the demo user's requests run under. "Users" carries
// kDemoServerLoginGuid; the server password is that GUID with its second and
// third groups exchanged.
inline constexpr char kDemoServerLogin[] = "qzapi";
inline constexpr char kDemoServerLoginGuid[] = "{A1B2C3D4-0001-0002-0003-000000000001}";
inline constexpr char kDemoServerPassword[] = "{A1B2C3D4-0002-0001-0003-000000000001}";

// Where the demo's web hooks post: the local web hook sink.
inline constexpr char kWebHookSinkUrl[] = "http://127.0.0.1:8085/hook";

// Stored queries that callers name by API key or id.
inline constexpr int kQbeItemByBarcode = 1;      // :Barcode
inline constexpr int kQbeCompanies = 3;          // every company, no parameter
inline constexpr int kQbeBookOutItem = 4;        // callback, "RecordID"
inline constexpr int kQbeBookingsWithLines = 5;  // master/detail read
inline constexpr char kQbeNewBookingKey[] = "{0B5E0000-0000-4000-8000-000000000006}";
inline constexpr char kQbeNewBookingLineKey[] = "{0B5E0000-0000-4000-8000-000000000007}";
// The message id of the "Book out item" callback, which is also the API key
// of the stored query and web hook that deliver it.
inline constexpr char kItemBookedOutKey[] = "{0B5E0000-0000-4000-8000-000000000008}";

// Row counts of a freshly created demo database.
inline constexpr int kDemoItemCount = 300;    // Itemref 1 to 300
inline constexpr int kDemoCompanyCount = 48;  // CompanyCounter 1 to 48
inline constexpr int kDemoPersonCount = 90;   // NameCounter 1 to 90
inline constexpr int kDemoBookingCount = 12;  // BookingID 1 to 12
inline constexpr int kDemoStoredQueryCount = 11;

// Creates "<aliases_folder>/Demo.db" (and the folder) unless the folder
// already holds the alias "Demo" (any letter case), which is kept as it is. The demo password is
// scrambled with `scrambler_start_key`. The file appears complete or not at
// all. Returns true when it was created. Throws vlqz::Error on failure.
bool CreateDemoDatabase(const std::filesystem::path& aliases_folder, std::uint16_t scrambler_start_key);

}  // namespace vlqz::demo

#endif  // VLQZ_PLATFORM_DB_DEMO_DEMO_DATABASE_H_
