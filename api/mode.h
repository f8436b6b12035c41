// What a query pipeline pass produces.
#ifndef VLQZ_API_MODE_H_
#define VLQZ_API_MODE_H_

namespace vlqz::api {

enum TMode { mtNone = 0, mtData, mtMeta, mtParams, mtPostMaster, mtPostDetail, mtField };

}  // namespace vlqz::api

#endif  // VLQZ_API_MODE_H_
