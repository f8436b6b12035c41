// What a query pipeline pass produces: the rows, their metadata, the
// parameter list or the field structure, or (for a master/detail post) the
// master row or the detail rows.
#ifndef VLQZ_API_QUERY_MODE_H_
#define VLQZ_API_QUERY_MODE_H_

namespace vlqz::api {

enum class QueryMode { kNone = 0, kData, kMeta, kParams, kPostMaster, kPostDetail, kField };

// The modes that bind request values and run the statement for its rows.
inline bool BindsValues(QueryMode mode) {
  return mode == QueryMode::kData || mode == QueryMode::kPostMaster || mode == QueryMode::kPostDetail;
}

}  // namespace vlqz::api

#endif  // VLQZ_API_QUERY_MODE_H_
