/*
 * Stores typed values in query parameters and looks parameters up by name. Each setter settles the
 * type first and then replaces the value; Add and ParamByName both rely on Find, so they share its
 * case-insensitive match.
 */
#include "data/param.h"

#include "base/error.h"
#include "base/text.h"

namespace vlqz::data {
void Param::SetAsString(std::string_view v) {
  TypeIfUnknown(TFieldType::ftString);
  value_ = Value::Text(v);
}

void Param::SetAsInteger(std::int64_t v) {
  // Only the declared type is kept on a typed parameter: an ftString one still receives an integer
  // value here, so type() and the value's kind can differ.
  TypeIfUnknown(TFieldType::ftInteger);
  value_ = Value::Integer(v);
}

void Param::SetAsBoolean(bool v) {
  TypeIfUnknown(TFieldType::ftBoolean);
  value_ = Value::Boolean(v);
}

void Param::SetAsFloat(double v) {
  TypeIfUnknown(TFieldType::ftFloat);
  value_ = Value::Float(v);
}

void Param::SetAsDate(double days) {
  TypeIfUnknown(TFieldType::ftDate);
  value_ = Value::Date(days);
}

void Param::SetAsTime(double days) {
  TypeIfUnknown(TFieldType::ftTime);
  value_ = Value::Time(days);
}

void Param::SetAsDateTime(double days) {
  TypeIfUnknown(TFieldType::ftDateTime);
  value_ = Value::DateTime(days);
}

void Param::SetAsGuid(std::string_view braced_text) {
  TypeIfUnknown(TFieldType::ftGuid);
  value_ = Value::Guid(braced_text);
}

Param& Params::Add(std::string_view name, TFieldType type) {
  // For a name already present, the type argument is ignored.
  if (Param* p = Find(name)) return *p;
  items_.emplace_back(std::string(name), type);
  return items_.back();
}

Param* Params::Find(std::string_view name) {
  for (Param& p : items_)
    if (EqualsIgnoreCase(p.name(), name)) return &p;
  return nullptr;
}

// The cast only lets both overloads share one search; the non-const Find changes nothing itself.
const Param* Params::Find(std::string_view name) const { return const_cast<Params*>(this)->Find(name); }

Param& Params::ParamByName(std::string_view name) {
  if (Param* p = Find(name)) return *p;
  throw Error("Parameter '" + std::string(name) + "' not found");
}

}  // namespace vlqz::data
