// The history a listener's options name: chosen here, apart from the SQL
// both kinds share, so that the shared part knows neither kind.
#include "webhooks/history/delivery_history.h"

namespace vlqz::webhooks {

std::unique_ptr<DeliveryHistory> OpenHistory(const HistoryOptions& options) {
  switch (options.kind) {
    case HistoryOptions::Kind::kNone: return nullptr;
    case HistoryOptions::Kind::kSqlite: return OpenSqliteHistory(options.sqlite_file);
    case HistoryOptions::Kind::kPostgres: return OpenPgHistory(options.pg);
  }
  return nullptr;
}

}  // namespace vlqz::webhooks
