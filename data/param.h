// Query parameters: a name, a field type and a value (null until set), and
// the list of a query's parameters in order of first appearance.
#ifndef VLQZ_DATA_PARAM_H_
#define VLQZ_DATA_PARAM_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "data/field_type.h"
#include "data/value.h"

namespace vlqz::data {

class Param {
 public:
  Param(std::string name, TFieldType type) : name_(std::move(name)), type_(type) {}

  const std::string& name() const { return name_; }
  TFieldType type() const { return type_; }
  void set_type(TFieldType type) { type_ = type; }

  const Value& value() const { return value_; }
  bool IsNull() const { return value_.IsNull(); }
  void Clear() { value_ = Value(); }

  // Each setter stores the value; an untyped (ftUnknown) parameter also
  // takes the setter's type, a typed one keeps its type.
  void SetValue(const Value& v) { value_ = v; }
  void SetAsString(std::string_view v);
  void SetAsInteger(std::int64_t v);
  void SetAsBoolean(bool v);
  void SetAsFloat(double v);
  void SetAsDate(double days);
  void SetAsTime(double days);
  void SetAsDateTime(double days);
  void SetAsGuid(std::string_view braced_text);

 private:
  void TypeIfUnknown(TFieldType t) {
    if (type_ == TFieldType::ftUnknown) type_ = t;
  }

  std::string name_;
  TFieldType type_;
  Value value_;
};

class Params {
 public:
  // Adds a parameter at the end, or returns the one of that name (ignoring
  // case) unchanged, so the order is that of first appearance. The returned
  // reference stays valid until the list is cleared.
  Param& Add(std::string_view name, TFieldType type = TFieldType::ftUnknown);
  // Null when there is none; names compared ignoring ASCII case.
  Param* Find(std::string_view name);
  const Param* Find(std::string_view name) const;
  // Throws vlqz::Error("Parameter 'x' not found").
  Param& ParamByName(std::string_view name);

  std::size_t Count() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Param& operator[](std::size_t i) { return items_[i]; }
  const Param& operator[](std::size_t i) const { return items_[i]; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  void Clear() { items_.clear(); }

 private:
  std::deque<Param> items_;  // references stay valid as parameters are added
};

}  // namespace vlqz::data

#endif  // VLQZ_DATA_PARAM_H_
