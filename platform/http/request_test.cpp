#include "platform/http/request.h"

#include <gtest/gtest.h>

namespace vlqz::http {
namespace {

TEST(RequestTest, LargeBodyIsTakenOverNotCopied) {
  // A 16 MiB body must be held once: the request keeps the very buffer the
  // server read it into.
  for (const char* content_type : {"application/json", "text/plain", ""}) {
    std::string body(16 * 1024 * 1024, 'b');
    const char* buffer = body.data();
    Request request("POST", "/api_v1/PostData?qbe_id=1", {{"Content-Type", content_type}}, std::move(body));
    EXPECT_EQ(request.Content().data(), buffer) << content_type;
    EXPECT_EQ(request.Content().size(), 16u * 1024 * 1024);
    EXPECT_EQ(request.PathInfo(), "/api_v1/PostData");
    EXPECT_EQ(request.QueryFields().Value("qbe_id"), "1");
  }
}

}  // namespace
}  // namespace vlqz::http
