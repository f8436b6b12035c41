#include "data/param.h"

#include "platform/error.h"

namespace vlqz::data {
namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void Param::SetAsString(std::string_view v) {
  TypeIfUnknown(TFieldType::ftString);
  value_ = Value::Text(v);
}

void Param::SetAsInteger(std::int64_t v) {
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
  if (Param* p = Find(name)) return *p;
  items_.emplace_back(std::string(name), type);
  return items_.back();
}

Param* Params::Find(std::string_view name) {
  for (Param& p : items_)
    if (EqualsIgnoreCase(p.name(), name)) return &p;
  return nullptr;
}

const Param* Params::Find(std::string_view name) const { return const_cast<Params*>(this)->Find(name); }

Param& Params::ParamByName(std::string_view name) {
  if (Param* p = Find(name)) return *p;
  throw Error("Parameter '" + std::string(name) + "' not found");
}

}  // namespace vlqz::data
