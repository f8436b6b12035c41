/*
 * Fills a demo database with repeatable pseudo-random rows through prepared inserts. One generator
 * is passed by reference through five writers, so the order of the writers and of the draws inside
 * them is part of the result: an added or removed draw changes the rows that follow. Items take
 * their type and rate from hetype, and bookings read the items back with those rates. Contacts
 * take names from the list that the people writer returns. Item 123 and companies 1 to 3 are left
 * to the fixed rows.
 */
#include "platform/db/demo/seed_rows.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/demo/demo_database.h"
#include "platform/db/demo/demo_statement.h"

namespace vlqz::demo {

namespace {

// A 64-bit linear congruential sequence from a fixed seed: the same numbers
// on every platform, unlike the standard distributions.
class DemoRandom {
 public:
  std::uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2^64, which is the modulus of the sequence.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of a power-of-two modulus repeat with short
    // periods. Shifting by 33 leaves 31 bits, so the result also fits a non-negative int.
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  // A number from 0 to n - 1.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  // Both ends are included: Between(25, 45) is 25 + Below(21), giving 25 to 45. The high end must
  // not be less than the low one, or Below could be asked to divide by zero.
  int Between(int low, int high) { return low + Below(high - low + 1); }
  // Taking the array by reference lets N follow the table, so a list can grow without a count to
  // update. For kTowns the result is a whole town and county pair.
  template <typename T, std::size_t N>
  const T& Pick(const T (&list)[N]) {
    return list[Below(static_cast<int>(N))];
  }

 private:
  // A new object starts again from this seed. A writer that took the generator by value would
  // leave the caller's state unmoved, and the next writer would repeat its numbers.
  std::uint64_t state_ = 0x5EED0D3E0A11A5ULL;
};

// Arguments go through C varargs, so strings must be passed as const char*, not std::string. Text
// beyond 159 characters is cut off, as the buffer also holds the terminator.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Zero padding makes the text sort in date order, as in 2024-05-09 before 2024-05-10.
std::string IsoDate(int year, int month, int day) { return Format("%04d-%02d-%02d", year, month, day); }

// Every stored key of the first column of `sql`, in order.
std::vector<std::pair<int, double>> ReadKeys(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves stmt null, so there is nothing to finalize before the throw.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
    throw Error("demo database: " + std::string(sqlite3_errmsg(db)));
  std::vector<std::pair<int, double>> keys;
  // The query must return two columns, an integer key and a number; a NULL in the second reads as
  // 0.
  while (sqlite3_step(stmt) == SQLITE_ROW)
    keys.emplace_back(sqlite3_column_int(stmt, 0), sqlite3_column_double(stmt, 1));
  sqlite3_finalize(stmt);
  return keys;
}

const char* const kForenames[] = {"Alice", "Ben",   "Chloe", "Dev",   "Ellen", "Farid",  "Grace", "Harry",
                                  "Isla",  "Jamal", "Kerry", "Liam",  "Maya",  "Noel",   "Olga",  "Priya",
                                  "Quinn", "Rosa",  "Sam",   "Tariq", "Una",   "Victor", "Wendy", "Yusuf"};
const char* const kSurnames[] = {"Archer", "Bell",  "Carter", "Dawson", "Ellis",  "Fletcher", "Gray",   "Hughes",
                                 "Iqbal",  "Jones", "Khan",   "Lowe",   "Murphy", "Nowak",    "Okafor", "Patel",
                                 "Reid",   "Shaw",  "Turner", "Walsh",  "Young",  "Zielinski"};
const char* const kTowns[][2] = {
    {"Leeds", "West Yorkshire"},      {"York", "North Yorkshire"},          {"Hull", "East Yorkshire"},
    {"Sheffield", "South Yorkshire"}, {"Manchester", "Greater Manchester"}, {"Preston", "Lancashire"},
    {"Lincoln", "Lincolnshire"},      {"Durham", "County Durham"},          {"Chester", "Cheshire"},
    {"Derby", "Derbyshire"}};
const char* const kStreets[] = {"High Street", "Mill Lane",    "Station Road", "Park Avenue",
                                "Quay Side",   "Market Place", "Canal Wharf",  "Forge Way"};
const char* const kCompanyFirst[] = {"Northern", "Summit", "Riverside", "Keystone",   "Harbour", "Pennine",
                                     "Granite",  "Beacon", "Meadow",    "Ironbridge", "Castle",  "Lakeside"};
const char* const kCompanyTrade[] = {"Builders", "Events",     "Scaffolding", "Construction",
                                     "Lighting", "Facilities", "Roofing",     "Productions"};
const char* const kCompanySuffix[] = {"Ltd", "plc", "& Sons", "Group", "LLP"};
const char* const kPositions[] = {"Site manager",   "Buyer",   "Contracts manager", "Accounts",
                                  "Event producer", "Foreman", "Director"};
const char* const kItemNotes[] = {"Serviced this year.", "Minor scuffs on frame.", "Keep with its own charger.",
                                  "Label replaced.", "Check oil before dispatch."};

void WriteItems(sqlite3* db, DemoRandom& random) {
  const auto types = ReadKeys(db, "SELECT Type, DayRate FROM hetype ORDER BY Type");
  DemoStatement insert(db,
                       "INSERT INTO Item (Itemref, Barcode, Type, SerialNo, Notes, PurchaseDate, "
                       "PurchasePrice, HoursRun, Available) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (int ref = 1; ref <= kDemoItemCount; ++ref) {
    // At least one type must be stored, since Below(0) would divide by zero.
    const auto& [type, day_rate] = types[random.Below(static_cast<int>(types.size()))];
    const int year = random.Between(2014, 2024);
    const int notes = random.Below(8);
    // The price is 25 to 45 day rates: a rate of 20 gives 500 to 900.
    const double price = day_rate * random.Between(25, 45);
    const std::int64_t hours = random.Below(4) == 0 ? 0 : random.Between(10, 9000);
    const bool available = random.Below(7) != 0;
    // Item 123 still uses up the draws above, but not the two for its purchase date. Moving this
    // line would change the items after it.
    if (ref == 123) continue;  // the fixed item of seed.sql
    insert.Bind(1, ref)
        .Bind(2, Format("VQ%05d", ref))
        .Bind(3, type)
        .Bind(4, Format("T%d-%d-%04d", type, year, ref))
        .Bind(6, IsoDate(year, random.Between(1, 12), random.Between(1, 28)))
        .Bind(7, price)
        .Bind(8, hours)
        .Bind(9, available ? 1 : 0);
    // Values 5 to 7 have no note. Run clears the bindings after each row, so the column is then
    // NULL rather than the previous item's note.
    if (notes < 5) insert.Bind(5, kItemNotes[notes]);
    insert.Run();
  }
}

void WriteCompanies(sqlite3* db, DemoRandom& random) {
  DemoStatement insert(db,
                       "INSERT INTO Company (CompanyCounter, CompanyName, Address1, Town, County, PostCode, "
                       "Country, MainTelephone, EmailAddress, URL, DelAdd1, DelTown, RegNumber, CreditLimit) "
                       "VALUES (?, ?, ?, ?, ?, ?, 'United Kingdom', ?, ?, ?, ?, ?, ?, ?)");
  const int fixed = 3;  // Acme Access, Acme Events, O'Neill: seed.sql
  for (int id = fixed + 1; id <= kDemoCompanyCount; ++id) {
    // Counts from 0 for the name tables. The n / 12 term shifts the trade on each pass through the
    // first names: n = 0 gives Northern Builders and n = 12 gives Northern Facilities. Pairs, and
    // so the domains built from them, stay distinct for 96 companies; without the term they would
    // repeat after 24.
    const int n = id - fixed - 1;
    const std::string name =
        std::string(kCompanyFirst[n % 12]) + " " + kCompanyTrade[(n / 12 + n) % 8] + " " + random.Pick(kCompanySuffix);
    const auto& town = random.Pick(kTowns);
    std::string domain;
    for (char c : std::string(kCompanyFirst[n % 12]) + kCompanyTrade[(n / 12 + n) % 8])
      domain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    domain += ".example";
    const std::string address = Format("%d %s", random.Between(1, 240), random.Pick(kStreets));
    // The country is a literal and takes no position, so MainTelephone is parameter 7. Positions
    // 10 and 11, the delivery address, are bound separately below.
    insert.Bind(1, id)
        .Bind(2, name)
        .Bind(3, address)
        .Bind(4, town[0])
        .Bind(5, town[1])
        .Bind(6, Format("%c%c%d %d%c%c", town[0][0], 'X' + id % 3, random.Between(1, 19), random.Between(1, 9),
                        'A' + random.Below(26), 'A' + random.Below(26)))
        .Bind(7, Format("01%03d 496 %03d", random.Between(100, 999), id))
        .Bind(8, "office@" + domain)
        .Bind(9, "https://" + domain)
        .Bind(12, Format("%08d", random.Between(1000000, 99999999)))
        .Bind(13, static_cast<double>(random.Between(1, 40) * 1000));
    // About one company in three gets a delivery address; for the others both columns stay NULL.
    if (random.Below(3) == 0) insert.Bind(10, "Yard, " + address).Bind(11, town[0]);
    insert.Run();
  }
}

// Names kept in memory so that contact e-mail addresses can be built without reading the people
// back.
struct Person {
  std::string forename;
  std::string surname;
};

// Returns the people in key order: the person with NameCounter id is at index id - 1, which
// WriteContacts relies on.
std::vector<Person> WritePeople(sqlite3* db, DemoRandom& random) {
  DemoStatement insert(db,
                       "INSERT INTO Name2 (NameCounter, Fullname, SURNAME, FORENAME, Address1, "
                       "Town, County, Country, Postcode, Telephone, Mobile, EMAIL, DateOfBirth) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, 'United Kingdom', ?, ?, ?, ?, ?)");
  std::vector<Person> people;
  for (int id = 1; id <= kDemoPersonCount; ++id) {
    Person p{random.Pick(kForenames), random.Pick(kSurnames)};
    const auto& town = random.Pick(kTowns);
    std::string email = p.forename + "." + p.surname + Format("%d", id) + "@mail.example";
    for (char& c : email)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    insert.Bind(1, id)
        .Bind(2, p.forename + " " + p.surname)
        .Bind(3, p.surname)
        .Bind(4, p.forename)
        .Bind(5, Format("%d %s", random.Between(1, 120), random.Pick(kStreets)))
        .Bind(6, town[0])
        .Bind(7, town[1])
        .Bind(8, Format("%c%c%d %d%c%c", town[0][0], 'S', random.Between(1, 19), random.Between(1, 9),
                        'A' + random.Below(26), 'A' + random.Below(26)))
        .Bind(9, Format("01%03d 496 %03d", random.Between(100, 999), random.Below(1000)))
        .Bind(10, Format("07700 900%03d", id))
        .Bind(11, email)
        .Bind(12, IsoDate(random.Between(1960, 2000), random.Between(1, 12), random.Between(1, 28)));
    insert.Run();
    people.push_back(std::move(p));
  }
  return people;
}

// Every company has one to three contacts at its address ('ctAddress'); the
// first is the main contact. Some also have another kind of contact.
void WriteContacts(sqlite3* db, DemoRandom& random, const std::vector<Person>& people) {
  DemoStatement insert(db,
                       "INSERT INTO CONTACTS (Company, Person, Recordtype, TelephoneNumber, "
                       "Position, Email, MainContact, MobileNumber) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // Starts at 1, so the fixed companies get contacts too.
  for (int company = 1; company <= kDemoCompanyCount; ++company) {
    // Company 1 has three address contacts whatever the sequence gives, and makes no draw for the
    // count.
    const int count = company == 1 ? 3 : random.Between(1, 3);
    const bool other = random.Below(4) == 0;
    // The extra contact comes last, at i == count: with a count of 2, rows 0 and 1 are ctAddress
    // and row 2 is ctOther.
    for (int i = 0; i < count + (other ? 1 : 0); ++i) {
      const int person = random.Between(1, kDemoPersonCount);
      const Person& p = people[static_cast<std::size_t>(person - 1)];
      std::string email = p.forename + "." + p.surname + Format("@company%d.example", company);
      for (char& c : email)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      insert.Bind(1, company)
          .Bind(2, person)
          .Bind(3, i < count ? "ctAddress" : "ctOther")
          .Bind(4, Format("01%03d 496 %03d", random.Between(100, 999), random.Below(1000)))
          .Bind(5, random.Pick(kPositions))
          .Bind(6, email)
          .Bind(7, i == 0 ? 1 : 0);
      if (random.Below(2) == 0) insert.Bind(8, Format("07700 901%03d", random.Below(1000)));
      insert.Run();
    }
  }
}

void WriteBookings(sqlite3* db, DemoRandom& random) {
  // Runs after WriteItems so that the generated items can be booked. The fixed item can be drawn
  // too if its type is in hetype.
  const auto items = ReadKeys(db,
                              "SELECT I.Itemref, T.DayRate FROM Item I JOIN hetype T ON T.Type = I.Type "
                              "ORDER BY I.Itemref");
  DemoStatement booking(db,
                        "INSERT INTO Booking (BookingID, BookingRef, Company, StartDate, EndDate, "
                        "DeliveryTime, Created, Total, Confirmed, Notes) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  DemoStatement line(db,
                     "INSERT INTO BookingLine (BookingID, Itemref, Qty, Rate, Discount) "
                     "VALUES (?, ?, ?, ?, ?)");
  for (int id = 1; id <= kDemoBookingCount; ++id) {
    const int company = id == 1 ? 1 : random.Between(1, kDemoCompanyCount);
    // Four bookings a month from May: ids 1 to 4 fall in month 5 and ids 5 to 8 in month 6. Ids
    // above 32 would give month 13.
    const int month = 5 + (id - 1) / 4;
    const int day = random.Between(1, 20);
    // The start day is at most 20 and the length at most 7, so the end day is at most 27 and stays
    // in the same month.
    const int days = random.Between(1, 7);
    const int lines = random.Between(1, 4);
    double total = 0;
    // Lines are written before their booking because its Total is summed from them.
    for (int n = 0; n < lines; ++n) {
      const auto& [item, rate] = items[random.Below(static_cast<int>(items.size()))];
      const int qty = random.Between(1, 6);
      const double discount = random.Below(3) == 0 ? 10.0 : 0.0;
      // Quantity 2 at rate 30 for 5 days with 10 percent off adds 2 * 30 * 5 * 90 / 100 = 270. The
      // line itself stores the rate before discount.
      total += qty * rate * days * (100 - discount) / 100;
      line.Bind(1, id).Bind(2, item).Bind(3, qty).Bind(4, rate).Bind(5, discount);
      line.Run();
    }
    booking.Bind(1, id)
        .Bind(2, Format("BK-2024-%04d", id))
        .Bind(3, company)
        .Bind(4, IsoDate(2024, month, day))
        .Bind(5, IsoDate(2024, month, day + days))
        .Bind(6, Format("%02d:%02d:00", random.Between(7, 16), random.Below(4) * 15))
        .Bind(7, IsoDate(2024, month - 1, random.Between(1, 28)) + " 09:30:00")
        .Bind(8, total)
        .Bind(9, random.Below(3) != 0 ? 1 : 0);
    // Every fifth booking has a note; the others leave Notes NULL.
    if (id % 5 == 0) booking.Bind(10, "Deliver to the rear gate; call on arrival.");
    booking.Run();
  }
}

}  // namespace

void WriteGeneratedRows(sqlite3* db) {
  DemoRandom random;
  WriteItems(db, random);
  WriteCompanies(db, random);
  const std::vector<Person> people = WritePeople(db, random);
  WriteContacts(db, random, people);
  WriteBookings(db, random);
}

}  // namespace vlqz::demo
