/*
 * Builds the API description from the shipped route table and checks it as a parsed JSON tree, so
 * spacing and key order in the text play no part. The fixture parses a fresh document for every
 * test, and the tests read it without changing it. Some tests compare the document with the route
 * table or with fixed expectations, while the reference test walks the whole tree and needs no
 * knowledge of the routes.
 */
#include "api/openapi.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <set>
#include <string>
#include <vector>

#include "base/text.h"

namespace vlqz::api {
namespace {

// Uses EXPECT rather than ASSERT because a gtest ASSERT cannot stand in a function that returns a
// value. On a parse error the message shows at most the first 200 characters of the text.
rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text.substr(0, 200);
  return d;
}

class OpenApiTest : public ::testing::Test {
 protected:
  // Both option values differ from the defaults in OpenApiOptions, so a document that ignored the
  // options would fail the head test.
  OpenApiTest() : doc_(Parse(OpenApiDocument(ShippedRoutes(), {"https://host.example:4443", "9.8.7"}))) {}

  const rapidjson::Value& Paths() const { return doc_["paths"]; }

  // The names of the query parameters of one operation, $refs resolved.
  std::set<std::string> QueryFields(const rapidjson::Value& operation) const {
    // A set makes the comparison independent of parameter order; a name listed twice would count
    // once.
    std::set<std::string> names;
    // RapidJSON's operator[] asserts on a missing member, so absence is tested first. An operation
    // without parameters gives the empty set that the TestConnection case expects.
    if (!operation.HasMember("parameters")) return names;
    for (const auto& p : operation["parameters"].GetArray()) {
      const rapidjson::Value* param = &p;
      if (p.HasMember("$ref")) {
        const std::string ref = p["$ref"].GetString();
        // Dropping the "#" leaves a plain JSON pointer: "#/a/b" becomes "/a/b", which is looked up
        // from the document root.
        param = rapidjson::Pointer(ref.substr(1).c_str()).Get(doc_);
        EXPECT_NE(param, nullptr) << ref;
        // EXPECT_NE does not end the function, so the null pointer has to be skipped before it is
        // dereferenced below.
        if (param == nullptr) continue;
      }
      if (std::string((*param)["in"].GetString()) == "query") names.insert((*param)["name"].GetString());
    }
    return names;
  }

  rapidjson::Document doc_;
};

TEST_F(OpenApiTest, HeadNamesVersionAndServer) {
  EXPECT_STREQ(doc_["openapi"].GetString(), "3.1.0");
  EXPECT_STREQ(doc_["info"]["version"].GetString(), "9.8.7");
  EXPECT_STREQ(doc_["servers"][0]["url"].GetString(), "https://host.example:4443");
}

// Every route of the table has its path, and each resource exactly the
// methods that have a template of its name.
TEST_F(OpenApiTest, EveryRouteAndEveryTemplateMethodIsListed) {
  const auto& table = ShippedRoutes();
  for (const Route& route : table.routes()) {
    // ASSERT ends the test here, before the lookup by path below would hit a missing member.
    ASSERT_TRUE(Paths().HasMember(route.path.c_str())) << route.path;
    if (!route.path.starts_with("/api_v2/")) continue;
    const auto& item = Paths()[route.path.c_str()];
    const std::pair<const char*, const TemplateHolder*> methods[] = {
        {"get", &table.templates().Get}, {"put", &table.templates().Put}, {"post", &table.templates().Post}};
    // Comparing two booleans checks both directions: a template without its method fails, and so
    // does a method without a template.
    for (const auto& [method, holder] : methods)
      EXPECT_EQ(item.HasMember(method), holder->Contains(route.name)) << route.path << " " << method;
  }
  // The loop above cannot notice surplus paths, so the totals are compared as well. Lowercased
  // names in a set count a resource once even when it has templates for several methods.
  std::size_t resources = 0;
  for (const auto& path : Paths().GetObject())
    resources += std::string(path.name.GetString()).starts_with("/api_v2/") ? 1 : 0;
  std::set<std::string> names;
  for (const auto* holder : {&table.templates().Get, &table.templates().Put, &table.templates().Post})
    for (const auto& t : holder->items()) names.insert(Lower(t.name));
  EXPECT_EQ(resources, names.size());
}

TEST_F(OpenApiTest, QueryFieldsOfOperations) {
  struct Case {
    const char* path;
    const char* method;
    std::set<std::string> fields;
  };
  // The two items rows show that fields follow the method's own template: PUT has ID and POST does
  // not. Filter appears on all api_v2 rows, the paging fields on the GET rows alone.
  const Case cases[] = {
      {"/api_v2/companies", "get", {"Filter", "PageNo", "PageSize"}},
      {"/api_v2/companycontacts", "get", {"Filter", "PageNo", "PageSize", "CompanyID"}},
      {"/api_v2/mobiledevice", "get", {"Filter", "PageNo", "PageSize", "DeviceID"}},
      {"/api_v2/items", "put", {"Filter", "ID", "Barcode"}},
      {"/api_v2/items", "post", {"Filter", "Barcode"}},
      {"/api_v1/GetQBEresults", "get", {"qbe_id"}},
      {"/api_v1/GetOutputQBEs", "get", {"query_type"}},
      {"/api_v1/PostMasterDetail", "post", {"master_id", "detail_id"}},
      {"/api_v1/TestConnection", "get", {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Paths().HasMember(c.path)) << c.path;
    ASSERT_TRUE(Paths()[c.path].HasMember(c.method)) << c.path << " " << c.method;
    EXPECT_EQ(QueryFields(Paths()[c.path][c.method]), c.fields) << c.path << " " << c.method;
  }
}

// Every reference points at something in the document and every operation
// id is unique: generators of client code refuse documents otherwise.
TEST_F(OpenApiTest, ReferencesResolveAndOperationIdsAreUnique) {
  // Depth-first walk with an explicit stack of pointers into doc_, which stay valid because
  // nothing modifies the document meanwhile.
  std::vector<const rapidjson::Value*> stack{&doc_};
  std::set<std::string> ids;
  while (!stack.empty()) {
    const rapidjson::Value* v = stack.back();
    stack.pop_back();
    if (v->IsArray()) {
      for (const auto& e : v->GetArray()) stack.push_back(&e);
    } else if (v->IsObject()) {
      for (const auto& m : v->GetObject()) {
        const std::string name = m.name.GetString();
        if (name == "$ref") {
          const std::string ref = m.value.GetString();
          ASSERT_TRUE(ref.starts_with("#/")) << ref;
          EXPECT_NE(rapidjson::Pointer(ref.substr(1).c_str()).Get(doc_), nullptr) << ref;
        } else if (name == "operationId") {
          EXPECT_TRUE(ids.insert(m.value.GetString()).second) << m.value.GetString();
        }
        // Strings and numbers are pushed too; when popped they match neither branch and drop out.
        stack.push_back(&m.value);
      }
    }
  }
  // Without a lower bound the test would also pass on a document that has no operation ids at all.
  EXPECT_GT(ids.size(), 20u);
}

TEST_F(OpenApiTest, ResourceAnswersCarryTheCountHeaders) {
  const auto& get = Paths()["/api_v2/people"]["get"]["responses"];
  for (const char* h : {"Record_count", "Record_size", "Remote_duration"}) {
    EXPECT_TRUE(get["200"]["headers"].HasMember(h)) << h;
    EXPECT_TRUE(get["422"]["headers"].HasMember(h)) << h;
  }
  EXPECT_TRUE(get["422"]["headers"].HasMember("Error_Message"));
}

}  // namespace
}  // namespace vlqz::api
