// The delivery history over SQL that SQLite and PostgreSQL both run: the
// statements are written once with $1, $2, ... placeholders and text values,
// and a runner per database executes them.
#ifndef VLQZ_WEBHOOKS_HISTORY_SQL_HISTORY_H_
#define VLQZ_WEBHOOKS_HISTORY_SQL_HISTORY_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webhooks/history/delivery_history.h"

namespace vlqz::webhooks {

using SqlRows = std::vector<std::vector<std::string>>;

class SqlRunner {
 public:
  virtual ~SqlRunner() = default;
  // Runs one statement with `values` as $1, $2, ... (text; the database
  // converts them to the columns' types) and returns its rows as text.
  virtual SqlRows Run(const std::string& sql, const std::vector<std::string>& values) = 0;
  // The qualified name of the history's table `name`.
  virtual std::string Table(const std::string& name) const = 0;
};

std::unique_ptr<DeliveryHistory> MakeSqlHistory(std::unique_ptr<SqlRunner> runner);

}  // namespace vlqz::webhooks

#endif  // VLQZ_WEBHOOKS_HISTORY_SQL_HISTORY_H_
