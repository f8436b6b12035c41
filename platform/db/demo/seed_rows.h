// The generated rows of the demo database: items, companies, people, their
// contacts and bookings with lines, drawn from a fixed pseudo-random
// sequence so every run writes the same rows.
#ifndef VLQZ_PLATFORM_DB_DEMO_SEED_ROWS_H_
#define VLQZ_PLATFORM_DB_DEMO_SEED_ROWS_H_

#include <sqlite3.h>

namespace vlqz::demo {

// Writes the rows into a database holding the schema and the fixed rows of
// seed.sql (the equipment types and the rows with fixed keys are read from
// it and kept). Throws vlqz::Error on failure.
void WriteGeneratedRows(sqlite3* db);

}  // namespace vlqz::demo

#endif  // VLQZ_PLATFORM_DB_DEMO_SEED_ROWS_H_
