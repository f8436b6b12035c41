/*
 * Builds the OpenAPI description of the service as one JSON string. OpenApiDocument walks the
 * route table: paths under /api_v2/ are described from the SQL templates found for the route,
 * other paths by a fixed entry chosen by route name. The operations point by "$ref" to shared
 * parameters, headers, schemas and responses, which Components writes at the end, so a name used
 * in a reference must also be written there. The helpers append to one shared writer, so the order
 * of calls is the order of the output and each opened object or array needs its matching end call.
 */
#include "api/openapi.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "platform/db/sql/parameters.h"

namespace vlqz::api {

namespace {

using json::JSONWriter;

// ParameterRefs and ResourceOperation make a reference from each of these names, so each needs an
// entry of the same name among the parameters in Components.
constexpr const char* kConnectionHeaders[] = {"ipaddress", "port", "alias", "target", "username", "password", "apikey"};

// A "$ref" object pointing into the components.
void Ref(JSONWriter& w, std::string_view kind, std::string_view name) {
  // For example, kind "responses" and name "Rows" give {"$ref":"#/components/responses/Rows"}. The
  // name goes in unescaped, so it must not hold "/" or "~", which have a meaning of their own in
  // such a pointer.
  w.StartObject();
  w.Key("$ref");
  w.String("#/components/" + std::string(kind) + "/" + std::string(name));
  w.EndObject();
}

// Writes a key together with its value, so it must be called while the surrounding parameter or
// header object is still open.
void Schema(JSONWriter& w, std::string_view type) {
  w.Key("schema");
  w.StartObject();
  w.Key("type");
  w.String(type);
  w.EndObject();
}

void Parameter(JSONWriter& w, std::string_view name, std::string_view in, std::string_view type,
               std::string_view description, bool required = false) {
  w.StartObject();
  w.Key("name");
  w.String(name);
  w.Key("in");
  w.String(in);
  w.Key("description");
  w.String(description);
  // OpenAPI reads a missing "required" as false, so the key is written only when it is true.
  if (required) {
    w.Key("required");
    w.Bool(true);
  }
  Schema(w, type);
  w.EndObject();
}

// Unlike a parameter, a header object carries no "name" or "in": OpenAPI takes the header's name
// from the key the object stands under, which the caller writes first.
void HeaderObject(JSONWriter& w, std::string_view type, std::string_view description) {
  w.StartObject();
  w.Key("description");
  w.String(description);
  Schema(w, type);
  w.EndObject();
}

// Writes the "components" key and its whole object, so it needs the document's root object open
// and the "paths" object closed. The keys written here are the targets of the references; renaming
// one means changing each place that refers to it.
void Components(JSONWriter& w) {
  w.Key("components");
  w.StartObject();

  w.Key("parameters");
  w.StartObject();
  const std::pair<const char*, const char*> headers[] = {
      {"ipaddress", "Host address of the database server."},
      {"port", "TCP port of the database server, a whole number."},
      {"alias", "The database alias to open."},
      {"target",
       "Login kind: \"server\" (a server user), \"alias\" (an application user by user name and password) or "
       "\"apikey\" (an application user by API key), letters in any case."},
      {"username", "Server user name (target \"server\") or application user name (target \"alias\")."},
      {"password", "The password belonging to \"username\"."},
      {"apikey", "An application user's API key as braced GUID text (target \"apikey\")."},
  };
  // The component key and the real header name are the same text, which is why Ref can be given
  // the plain header name.
  for (const auto& [name, description] : headers) {
    w.Key(name);
    Parameter(w, name, "header", "string", description);
  }
  const std::pair<const char*, const char*> fields[] = {
      {"qbe_id", "Id of the stored query to run (column IDX of table \"QBE\")."},
      {"query_type", "The query type whose stored queries are listed."},
      {"master_id", "API key (GUID text) of the stored query that writes the master row."},
      {"detail_id", "API key (GUID text) of the stored query that writes each detail row."},
      {"Filter", "Filter lines added to the query's WHERE clause, one per line."},
      {"PageNo", "Page number, with PageSize: only that page of the rows is returned."},
      {"PageSize", "Rows per page, with PageNo."},
  };
  for (const auto& [name, description] : fields) {
    w.Key(name);
    // The names are plain char pointers, so one side is made a string_view to compare the text and
    // not the addresses. PageNo and PageSize become "integer", the other fields "string".
    Parameter(w, name, "query",
              name == std::string_view("PageNo") || name == std::string_view("PageSize") ? "integer" : "string",
              description);
  }
  w.EndObject();

  w.Key("headers");
  w.StartObject();
  w.Key("Record_count");
  HeaderObject(w, "integer", "Rows matching the filter (all pages); -1 on an error answer.");
  w.Key("Record_size");
  HeaderObject(w, "integer", "Size of one record in bytes as the database reports it; -1 on an error answer.");
  w.Key("Remote_duration");
  HeaderObject(w, "string", "Time the request took, in days; -1 on an error answer.");
  w.Key("Error_Message");
  HeaderObject(w, "string", "The error's message, URL-encoded.");
  // OpenAPI allows no space in a component key, so the header "Error Message" is kept under this
  // name. GetOutputQBEs maps the real header name to it.
  w.Key("Error_Message_Text");
  HeaderObject(w, "string", "Header \"Error Message\": the error's message, unescaped.");
  w.EndObject();

  w.Key("schemas");
  w.StartObject();
  w.Key("ErrorArray");
  // Raw takes ready JSON, so the joined literals must form one complete value with balanced
  // braces. The writer's start and end calls are not used inside it.
  w.Raw(R"({"type":"array","items":{"type":"object","properties":{"id":{"type":"string"},)"
        R"("error_message":{"type":"string"}},"required":["id","error_message"]}})");
  w.Key("RowArray");
  w.Raw(R"({"type":"array","description":"One object per row, one pair per column.","items":{"type":"object"}})");
  w.EndObject();

  w.Key("responses");
  w.StartObject();
  w.Key("Rows");
  w.Raw(R"({"description":"The rows as a JSON array.","content":{"application/json":{"schema":)"
        R"({"$ref":"#/components/schemas/RowArray"}}}})");
  w.Key("Failed");
  w.Raw(R"({"description":"The request failed: an error array.","content":{"application/json":{"schema":)"
        R"({"$ref":"#/components/schemas/ErrorArray"}}}})");
  w.Key("SessionRefused");
  w.Raw(R"({"description":"The database session could not be opened (connection, login or access refused): )"
        R"(the reason as text.","content":{"text/plain":{"schema":{"type":"string"}}}})");
  w.EndObject();

  w.EndObject();
}

// Writes the complete "parameters" array, so nothing can be added to it afterwards. With an empty
// field list, as for TestConnection, the connection headers still appear.
void ParameterRefs(JSONWriter& w, std::initializer_list<const char*> query_fields, bool connection = true) {
  w.Key("parameters");
  w.StartArray();
  if (connection)
    for (const char* h : kConnectionHeaders) Ref(w, "parameters", h);
  for (const char* f : query_fields) Ref(w, "parameters", f);
  w.EndArray();
}

// Needs an open "responses" object. The status is a string because it becomes a JSON key.
void ResponseRef(JSONWriter& w, std::string_view status, std::string_view name) {
  w.Key(status);
  Ref(w, "responses", name);
}

// Leaves the operation object open: the caller adds parameters, body and responses and then calls
// EndObject itself.
void OperationHead(JSONWriter& w, std::string_view method, std::string_view id, std::string_view summary) {
  w.Key(method);
  w.StartObject();
  w.Key("operationId");
  w.String(id);
  w.Key("summary");
  w.String(summary);
}

// The answers of a route that runs stored SQL: its rows, the pipeline's
// error array, or the session's refusal.
void RowsResponses(JSONWriter& w) {
  w.Key("responses");
  w.StartObject();
  ResponseRef(w, "200", "Rows");
  ResponseRef(w, "422", "Failed");
  ResponseRef(w, "500", "SessionRefused");
  w.EndObject();
}

// A stored-query route of api_v1: the stored query named by "qbe_id", its
// parameters as further query fields.
void StoredQueryOperation(JSONWriter& w, std::string_view method, const Route& route, std::string_view summary) {
  // The route name alone serves as the operationId, because a stored-query route gets a single
  // method here.
  OperationHead(w, method, route.name, summary);
  ParameterRefs(w, {"qbe_id"});
  RowsResponses(w);
  w.EndObject();
}

// Chooses the entry by the route's name, while the path is only the key. A name that no branch
// knows leaves an empty object under its path, so a new fixed route needs a branch here to be
// described.
void FixedRoute(JSONWriter& w, const Route& route) {
  const std::string& n = route.name;
  w.Key(route.path);
  w.StartObject();
  if (n == "DefaultHandler") {
    OperationHead(w, "get", n, "The service's HTML page; every path no route matches answers it too.");
    w.Key("responses");
    w.Raw(R"({"200":{"description":"The page.","content":{"text/html":{"schema":{"type":"string"}}}}})");
    w.EndObject();
  } else if (n == "TestConnection") {
    OperationHead(w, "get", n, "Opens a session with the connection headers and checks the login.");
    ParameterRefs(w, {});
    w.Key("responses");
    // In a raw literal the backslashes stay in the text, where they serve as the JSON escapes for
    // the quotes inside the description.
    w.Raw(R"({"200":{"description":"Connected: {\"id\": \"1\", \"data\": \"Connected OK\"}.",)"
          R"("content":{"application/json":{"schema":{"type":"object"}}}},)"
          R"("401":{"description":"Connection or login refused: an error array.","content":{"application/json":)"
          R"({"schema":{"$ref":"#/components/schemas/ErrorArray"}}}}})");
    w.EndObject();
  } else if (n == "GetOutputQBEs") {
    OperationHead(w, "get", n, "The ids and names of the stored queries of one query type.");
    ParameterRefs(w, {"query_type"});
    w.Key("responses");
    // Written out instead of using RowsResponses, because the 422 answer here names the "Error
    // Message" header, which the shared "Failed" response does not list.
    w.Raw(R"({"200":{"description":"Rows with \"id\" and \"description\"; the \"No Data\" error array when )"
          R"(none.","content":{"application/json":{"schema":{"type":"array","items":{"type":"object"}}}}},)"
          R"("422":{"description":"Failed: an error array.","headers":{"Error Message":)"
          R"({"$ref":"#/components/headers/Error_Message_Text"}},"content":{"application/json":{"schema":)"
          R"({"$ref":"#/components/schemas/ErrorArray"}}}}})");
    w.EndObject();
  } else if (n == "GetQBEresults" || n == "GetSearchResults") {
    // StoredQueryOperation opens and closes the whole operation, so this branch and the others
    // that use it have no EndObject of their own.
    StoredQueryOperation(w, "get", route, "The rows of the stored query \"qbe_id\".");
  } else if (n == "PostData") {
    StoredQueryOperation(w, "post", route, "Runs the stored query \"qbe_id\" (values from the URL query).");
  } else if (n == "GetMetaData") {
    StoredQueryOperation(w, "get", route, "The metadata of the stored query's result columns.");
  } else if (n == "GetParameters") {
    StoredQueryOperation(w, "get", route, "The parameters of the stored query.");
  } else if (n == "GetFieldData") {
    StoredQueryOperation(w, "get", route, "The field structure of the stored query's result.");
  } else if (n == "HeaderTest") {
    OperationHead(w, "get", n, "Writes the request's headers and query fields to the debug log.");
    w.Key("responses");
    w.Raw(R"({"200":{"description":"Empty.","content":{"text/plain":{"schema":{"type":"string"}}}}})");
    w.EndObject();
  } else if (n == "PostMasterDetail") {
    OperationHead(w, "post", n, "Writes a master row, then each of its detail rows, through two stored queries.");
    ParameterRefs(w, {"master_id", "detail_id"});
    w.Key("requestBody");
    w.Raw(R"({"description":"The master's values with a \"details\" array of line objects.","required":true,)"
          R"("content":{"application/json":{"schema":{"type":"object","properties":{"details":)"
          R"({"type":"array","items":{"type":"object"}}}}}}})");
    RowsResponses(w);
    w.EndObject();
  } else if (n == "ErrorTest") {
    // One path with three methods needs three operations, and an operationId must be unique in the
    // document: ErrorTest_get, ErrorTest_put and ErrorTest_post.
    for (const char* method : {"get", "put", "post"}) {
      OperationHead(w, method, n + "_" + method, "Always the fixed error answer, to test a client's error handling.");
      w.Key("responses");
      w.Raw(R"({"422":{"description":"An error array and the error headers.","headers":{)"
            R"("Error_Message":{"$ref":"#/components/headers/Error_Message"},)"
            R"("Record_count":{"$ref":"#/components/headers/Record_count"},)"
            R"("Record_size":{"$ref":"#/components/headers/Record_size"},)"
            R"("Remote_duration":{"$ref":"#/components/headers/Remote_duration"}},)"
            R"("content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorArray"}}}}})");
      w.EndObject();
    }
  }
  // Closes the path object; each branch has closed its operations by now.
  w.EndObject();
}

// One method of an api_v2 resource: the template's named parameters are
// query fields; GET also filters, pages and counts.
void ResourceOperation(JSONWriter& w, std::string_view method, const Route& route, const std::string& sql) {
  const bool get = method == "get";
  OperationHead(w, method, route.name + "_" + std::string(method),
                get ? "The rows of the resource, filtered and paged."
                    : (method == "put" ? "Updates through the resource's template and returns the rows it answers."
                                       : "Inserts through the resource's template and returns the rows it answers."));
  w.Key("parameters");
  w.StartArray();
  // ParameterRefs would close the array, but the template's own parameters still have to follow in
  // it, so the references are written one by one.
  for (const char* h : kConnectionHeaders) Ref(w, "parameters", h);
  Ref(w, "parameters", "Filter");
  if (get) {
    Ref(w, "parameters", "PageNo");
    Ref(w, "parameters", "PageSize");
  }
  // These differ from template to template, so they are written in place and not as references. A
  // parameter N gives a query field "N" described with ":N". The type is "string" for each, since
  // only the names are taken from the SQL.
  for (const std::string& name : sql::ListParameters(sql))
    Parameter(w, name, "query", "string", "Value of the template's parameter :" + name + ".");
  w.EndArray();
  // Only put and post get a request body; for get the values come from the query fields alone.
  if (!get) {
    w.Key("requestBody");
    w.Raw(R"({"description":"Further parameter values as lines \"Name=value\" in the form field \"Parameters\" )"
          R"((the URL query's values win).","content":{"application/x-www-form-urlencoded":{"schema":)"
          R"({"type":"object","properties":{"Parameters":{"type":"string"}}}}}})");
  }
  w.Key("responses");
  w.StartObject();
  w.Key("200");
  w.Raw(R"({"description":"The rows; [{}] when there are none (then without the count headers).","headers":{)"
        R"("Record_count":{"$ref":"#/components/headers/Record_count"},)"
        R"("Record_size":{"$ref":"#/components/headers/Record_size"},)"
        R"("Remote_duration":{"$ref":"#/components/headers/Remote_duration"}},)"
        R"("content":{"application/json":{"schema":{"$ref":"#/components/schemas/RowArray"}}}})");
  // The shared "Failed" response lists no headers, so the 422 answer with its error and count
  // headers is written out here.
  w.Key("422");
  w.Raw(R"({"description":"Failed: an error array and the error headers.","headers":{)"
        R"("Error_Message":{"$ref":"#/components/headers/Error_Message"},)"
        R"("Record_count":{"$ref":"#/components/headers/Record_count"},)"
        R"("Record_size":{"$ref":"#/components/headers/Record_size"},)"
        R"("Remote_duration":{"$ref":"#/components/headers/Remote_duration"}},)"
        R"("content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorArray"}}}})");
  ResponseRef(w, "500", "SessionRefused");
  w.EndObject();
  w.EndObject();
}

void ResourceRoute(JSONWriter& w, const Route& route, const ShippedTemplates& templates) {
  w.Key(route.path);
  w.StartObject();
  const std::pair<const char*, const TemplateHolder*> methods[] = {
      {"get", &templates.Get}, {"put", &templates.Put}, {"post", &templates.Post}};
  // A method is described only if its holder has a template under the route's name. A route with
  // just a Get template shows "get" alone; one with none gets an empty path object.
  for (const auto& [method, holder] : methods)
    if (holder->Contains(route.name)) ResourceOperation(w, method, route, holder->Text(route.name));
  w.EndObject();
}

}  // namespace

std::string OpenApiDocument(const RouteTable& routes, const OpenApiOptions& options) {
  std::string out;
  // The writer fills out, which is a complete JSON document only after the last EndObject below.
  JSONWriter w(out);
  w.StartObject();
  w.Key("openapi");
  w.String("3.1.0");
  w.Key("info");
  w.StartObject();
  w.Key("title");
  w.String("vlqz-api");
  w.Key("version");
  w.String(options.version);
  w.Key("description");
  w.String(
      "Reads and writes the equipment-hire database over HTTPS with JSON answers. Every database route opens "
      "its own session from the connection headers (ipaddress, port, alias, target, username, password, apikey).");
  w.EndObject();
  w.Key("servers");
  w.StartArray();
  w.StartObject();
  w.Key("url");
  // OpenAPI clients put this URL in front of each path, so it must fit the paths as the route
  // table holds them.
  w.String(options.server_url);
  w.EndObject();
  w.EndArray();
  w.Key("paths");
  w.StartObject();
  // Each route writes its path as a key, in table order. Two routes with the same path would give
  // a duplicate key, which JSON readers treat differently.
  for (const Route& route : routes.routes()) {
    if (route.path.starts_with("/api_v2/"))
      ResourceRoute(w, route, routes.templates());
    else
      FixedRoute(w, route);
  }
  w.EndObject();
  // Standing after the paths does no harm to the references, as they are resolved by name and not
  // by position.
  Components(w);
  w.EndObject();
  return out;
}

}  // namespace vlqz::api
