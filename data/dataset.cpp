/*
 * Stores a table in memory with a cursor, an edit state and an optional filter. Cells lie in
 * slots_ and nulls_ at row * field count + column, text bytes go into arena_, rows_ lists the live
 * row numbers, and view_ those shown while filtering is on. Fields are added while closed; after
 * Open, Append or Edit starts a change, setters write the current row, and Post keeps the change
 * or Cancel drops it. First, Last, Next, Prior and MoveTo post a pending change before they move.
 * Getters convert from the field's storage to the type asked for.
 */
#include "data/dataset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.h"
#include "base/text.h"
#include "data/datetime.h"
#include "data/filter.h"
#include "data/text_convert.h"

namespace vlqz::data {
namespace {

// GetValue asks this after handling ftDate and ftTime, so a true result there means a combined
// date and time.
bool IsDateType(TFieldType t) {
  return t == TFieldType::ftDate || t == TFieldType::ftTime || t == TFieldType::ftDateTime ||
         t == TFieldType::ftTimeStamp || t == TFieldType::ftOraTimeStamp || t == TFieldType::ftTimeStampOffset;
}

// A date field keeps whole days, a time field the time of day only, to the
// millisecond (so a time cut from a date-time equals the same time encoded).
double Normalise(TFieldType t, double days) {
  if (t == TFieldType::ftDate) return std::trunc(days);
  if (t == TFieldType::ftTime) {
    // 45000.25 leaves 0.25 of a day, and -1.75 leaves 0.75 because the sign is dropped.
    const double ms = std::round(std::fabs(days - std::trunc(days)) * kMsPerDay);
    // Rounding can reach a full day, as 0.999999999 does; that wraps to midnight so the result
    // stays below 1.
    return ms >= kMsPerDay ? 0.0 : ms / kMsPerDay;
  }
  return days;
}

std::int64_t ToInt64(double v) {
  // The negated comparison also rejects NaN. The limit lies just under 2^63, beyond which llround
  // has no valid result. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
  if (!(std::fabs(v) < 9.2e18)) throw Error("Value out of range");
  return std::llround(v);
}

std::int64_t ToScaled(double v) {
  // The limit times 10000 still fits in 64 bits. Currency is kept in ten-thousandths, so 12.5
  // becomes 125000.
  if (!(std::fabs(v) < 922337203685477.0)) throw Error("Currency value out of range");
  return std::llround(v * 10000.0);
}

}  // namespace

DataSet::DataSet() = default;
DataSet::~DataSet() = default;
DataSet::DataSet(DataSet&&) noexcept = default;
DataSet& DataSet::operator=(DataSet&&) noexcept = default;

// ---------------------------------------------------------------- fields

Field& DataSet::AddField(std::string name, TFieldType type, int size) {
  // Cell positions are computed from the number of fields, so a change of that number would
  // misplace the cells of stored rows.
  if (Active()) throw Error("Fields can only be changed while the dataset is closed");
  Field f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  // A nested field gets its own empty dataset at once; copies of the Field share it.
  if (type == TFieldType::ftDataSet) f.nested = std::make_shared<DataSet>();
  fields_.push_back(std::move(f));
  return fields_.back();
}

void DataSet::ClearFields() {
  if (Active()) throw Error("Fields can only be changed while the dataset is closed");
  fields_.clear();
}

Field& DataSet::field(std::size_t index) { return fields_[index]; }

std::optional<std::size_t> DataSet::FindField(std::string_view name) const {
  // Case is ignored, and the first of several equal names wins.
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (EqualsIgnoreCase(fields_[i].name, name)) return i;
  return std::nullopt;
}

std::size_t DataSet::FieldIndex(std::string_view name) const {
  if (auto i = FindField(name)) return *i;
  throw Error("Field '" + std::string(name) + "' not found");
}

// ---------------------------------------------------------------- open/close

void DataSet::Open() {
  // Opening an open dataset does nothing, so the cursor and a pending change stay as they are.
  if (Active()) return;
  state_ = State::kBrowse;
  if (filtered_) RebuildView();
  First();
}

// Drops the rows and any pending change without posting it. The fields and the filter stay, so the
// dataset can be opened again with the same layout.
void DataSet::Close() {
  slots_.clear();
  nulls_.clear();
  arena_.clear();
  rows_.clear();
  view_.clear();
  state_ = State::kInactive;
  pos_ = 0;
  bof_ = eof_ = true;
  Changed();
}

// ---------------------------------------------------------------- cursor

std::size_t DataSet::RecordCount() const { return view().size(); }

void DataSet::First() {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  pos_ = 0;
  bof_ = true;
  // On an empty view both flags are true, so a loop that runs until eof_ does not start.
  eof_ = view().empty();
}

void DataSet::Last() {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  const std::size_t n = view().size();
  pos_ = n ? n - 1 : 0;
  bof_ = n == 0;
  // Set although the last record is current and can be read.
  eof_ = true;
}

void DataSet::Next() {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  if (pos_ + 1 < view().size()) {
    ++pos_;
    bof_ = eof_ = false;
  } else {
    // The cursor stays on the last record and only the flag changes: with 3 rows, the third Next
    // after First leaves pos_ at 2.
    eof_ = true;
  }
}

void DataSet::Prior() {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  if (pos_ > 0 && !view().empty()) {
    --pos_;
    bof_ = eof_ = false;
  } else {
    bof_ = true;
  }
}

// Counts from 0 within the view. A number past the end lands on the last record with eof_ set, so
// MoveTo(9) on 3 rows gives pos_ 2.
void DataSet::MoveTo(std::size_t recno) {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  const std::size_t n = view().size();
  if (recno >= n) {
    pos_ = n ? n - 1 : 0;
    bof_ = n == 0;
    eof_ = true;
    return;
  }
  pos_ = recno;
  bof_ = eof_ = false;
}

// Keeps the row number instead of the position, so the mark still finds its record after others
// are deleted or the filter changes.
DataSet::Bookmark DataSet::GetBookmark() const {
  if (pos_ >= view().size()) return {};
  return {view()[pos_]};
}

bool DataSet::GotoBookmark(Bookmark mark) {
  const auto& v = view();
  auto it = std::find(v.begin(), v.end(), mark.row);
  // UINT32_MAX is never a row number, as Append stops below it. A row that is deleted or filtered
  // out gives false and leaves the cursor alone.
  if (mark.row == UINT32_MAX || it == v.end()) return false;
  pos_ = static_cast<std::size_t>(it - v.begin());
  bof_ = eof_ = false;
  return true;
}

// ---------------------------------------------------------------- changes

void DataSet::Append() {
  if (!Active()) throw Error("Dataset not open");
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  const std::size_t nf = fields_.size();
  // Counted from slots_ because deleted and cancelled rows still own their slots: with 3 fields
  // and 12 slots the next row is 4, however few rows are live. Without fields there are no slots
  // to count.
  const std::size_t row = nf ? slots_.size() / nf : rows_.size();
  if (row >= UINT32_MAX - 1) throw Error("Dataset is full");
  slots_.resize(slots_.size() + nf, Slot{0});
  // New cells start as null. Both arrays must grow together, as one index serves both.
  nulls_.resize(nulls_.size() + nf, 1);
  const auto id = static_cast<std::uint32_t>(row);
  rows_.push_back(id);
  // The row joins the view even if it would fail the filter, because the setters reach it through
  // view()[pos_]. Post applies the filter.
  if (filtered_) view_.push_back(id);
  pos_ = view().size() - 1;
  bof_ = eof_ = false;
  state_ = State::kInsert;
}

void DataSet::Edit() {
  if (!Active()) throw Error("Dataset not open");
  if (state_ == State::kEdit || state_ == State::kInsert) return;
  if (view().empty()) {
    Append();
    return;
  }
  const std::size_t nf = fields_.size();
  const std::size_t base = std::size_t{view()[pos_]} * nf;
  // Saving the slots is enough to undo text changes too: StoreText only appends to arena_, so the
  // old bytes still lie at the saved offset.
  saved_slots_.assign(slots_.begin() + base, slots_.begin() + base + nf);
  saved_nulls_.assign(nulls_.begin() + base, nulls_.begin() + base + nf);
  state_ = State::kEdit;
  bof_ = eof_ = false;
}

void DataSet::Post() {
  if (state_ != State::kEdit && state_ != State::kInsert) throw Error("Dataset not in edit or insert mode");
  state_ = State::kBrowse;
  Changed();
  if (filtered_ && !filter_text_.empty()) {
    const std::uint32_t row = view_[pos_];
    // A row that no longer matches leaves the view but stays in rows_. The cursor then stands on
    // the row that followed it, or on the new last row.
    if (!Matches(row)) {
      view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(pos_));
      if (pos_ >= view_.size()) pos_ = view_.empty() ? 0 : view_.size() - 1;
      eof_ = view_.empty();
      bof_ = view_.empty();
    }
  }
}

void DataSet::Cancel() {
  if (state_ == State::kInsert) {
    const std::uint32_t row = view()[pos_];
    // The row stays allocated but unreachable.
    std::erase(rows_, row);
    if (filtered_) std::erase(view_, row);
    // Must come before Last, which would post in insert state.
    state_ = State::kBrowse;
    Changed();
    Last();
    // Last has set eof_; this clears it again unless no record is left.
    eof_ = view().empty();
  } else if (state_ == State::kEdit) {
    const std::size_t nf = fields_.size();
    const std::size_t base = std::size_t{view()[pos_]} * nf;
    std::copy(saved_slots_.begin(), saved_slots_.end(), slots_.begin() + base);
    std::copy(saved_nulls_.begin(), saved_nulls_.end(), nulls_.begin() + base);
    state_ = State::kBrowse;
  }
}

void DataSet::Delete() {
  if (!Active()) throw Error("Dataset not open");
  if (state_ == State::kInsert) {
    Cancel();
    return;
  }
  // Puts the old values back first; the row is then deleted from browse state.
  if (state_ == State::kEdit) Cancel();
  if (view().empty()) throw Error("Cannot perform this operation on an empty dataset");
  const std::uint32_t row = view()[pos_];
  if (filtered_) view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(pos_));
  // Only the number is removed. The slots stay in place, so the other rows keep their numbers and
  // cells.
  rows_.erase(std::find(rows_.begin(), rows_.end(), row));
  Changed();
  const std::size_t n = view().size();
  bof_ = n == 0;
  // Has to be worked out before pos_ is clamped: deleting the third of 3 rows gives n = 2, eof_
  // true and then pos_ 1. Otherwise the next row slides into pos_ and becomes current.
  eof_ = pos_ >= n;
  if (pos_ >= n) pos_ = n ? n - 1 : 0;
}

void DataSet::EmptyDataSet() {
  if (!Active()) throw Error("Dataset not open");
  slots_.clear();
  nulls_.clear();
  arena_.clear();
  rows_.clear();
  view_.clear();
  // Set before First, which would otherwise post a pending change. Row numbers start at 0 again,
  // so earlier bookmarks no longer name the same records.
  state_ = State::kBrowse;
  Changed();
  First();
}

// ---------------------------------------------------------------- filter

void DataSet::SetFilter(std::string_view expression) {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  filter_text_ = std::string(expression);
  // Stays false until both the parsing and the field lookup have succeeded. If either throws,
  // Matches and RebuildView act as if there were no filter.
  filter_parsed_ = false;
  if (!filter_text_.empty()) {
    FilterExpr f = ParseFilter(filter_text_);
    filter_is_text_ = f.is_text;
    filter_number_ = f.number;
    filter_value_ = f.is_text ? std::move(f.text) : std::string();
    filter_col_ = FieldIndex(f.field);
    filter_parsed_ = true;
  }
  if (filtered_ && Active()) {
    RebuildView();
    First();
  }
}

void DataSet::SetFiltered(bool on) {
  if (state_ == State::kEdit || state_ == State::kInsert) Post();
  filtered_ = on;
  // Rows added or deleted while filtering was off were not mirrored in view_, so it is rebuilt.
  if (on && Active()) RebuildView();
  if (Active()) First();
}

bool DataSet::Matches(std::uint32_t row) const {
  if (!filter_parsed_) return true;
  // With 3 fields, row 2 and column 1 give slot 2 * 3 + 1 = 7.
  const std::size_t slot = std::size_t{row} * fields_.size() + filter_col_;
  // A null cell matches no filter value, not even 0 or empty text.
  if (nulls_[slot]) return false;
  const Slot& s = slots_[slot];
  switch (fields_[filter_col_].storage()) {
    case Storage::kInt:
      if (filter_is_text_) {
        // The filter text is compared as a number here; text that is no integer matches no row.
        auto v = ParseInt64(filter_value_);
        return v && *v == s.i;
      }
      return s.i == filter_number_;
    case Storage::kFloat:
      if (filter_is_text_) {
        auto v = ParseDouble(filter_value_);
        return v && *v == s.d;
      }
      return s.d == static_cast<double>(filter_number_);
    case Storage::kCurrency:
      if (filter_is_text_) {
        auto v = ParseDouble(filter_value_);
        return v && std::llround(*v * 10000.0) == s.i;
      }
      // The remainder test keeps fractions out: a filter of 3 matches 30000 but not 30001, which
      // is 3.0001.
      return s.i / 10000 == filter_number_ && s.i % 10000 == 0;
    case Storage::kText:
    case Storage::kBytes: {
      const std::string_view text(arena_.data() + s.s.off, s.s.len);
      // Text must match exactly, including case. For a numeric filter the cell is parsed, and a
      // cell that fails to parse gives an empty optional, which never equals a filled one.
      return filter_is_text_ ? text == filter_value_ : ParseInt64(text) == std::optional(filter_number_);
    }
    case Storage::kNone: return false;
  }
  return false;
}

void DataSet::RebuildView() {
  view_.clear();
  if (!filter_parsed_) {
    view_ = rows_;
    return;
  }
  if (!filter_is_text_ && fields_[filter_col_].storage() == Storage::kInt) {
    // The index maps each cell value to its rows and is reused until generation_ or the column
    // differs, so switching between filter values costs a lookup instead of a scan.
    if (index_generation_ != generation_ || index_col_ != filter_col_) {
      index_.clear();
      const std::size_t nf = fields_.size();
      for (std::uint32_t row : rows_) {
        const std::size_t slot = std::size_t{row} * nf + filter_col_;
        // Nulls are left out, in agreement with Matches. Rows are added in rows_ order, so the
        // view keeps the record order.
        if (!nulls_[slot]) index_[slots_[slot].i].push_back(row);
      }
      index_generation_ = generation_;
      index_col_ = filter_col_;
    }
    // A value that is not in the index leaves the view empty, as it was cleared above.
    if (auto it = index_.find(filter_number_); it != index_.end()) view_ = it->second;
    return;
  }
  for (std::uint32_t row : rows_)
    if (Matches(row)) view_.push_back(row);
}

// ---------------------------------------------------------------- values

// Every value read or written passes through these two, so the checks stay
// inline and the throwing is kept out of line.
[[noreturn, gnu::cold, gnu::noinline]] static void ThrowBadFieldIndex() { throw Error("Field index out of range"); }

[[noreturn, gnu::cold, gnu::noinline]] static void ThrowNotEditing() {
  throw Error("Dataset not in edit or insert mode");
}

[[noreturn, gnu::cold, gnu::noinline]] static void ThrowNoStorage(const Field& f) {
  throw Error("Field '" + f.name + "' cannot hold a value");
}

// The column is checked before the record, so a bad index throws even when there is no current
// record.
inline std::size_t DataSet::SlotIndex(std::size_t col) const {
  if (col >= fields_.size()) ThrowBadFieldIndex();
  const auto& v = view();
  if (pos_ >= v.size()) return SIZE_MAX;  // no current record: reads as null
  return std::size_t{v[pos_]} * fields_.size() + col;
}

// Edit and insert state come with a current row, since Edit on an empty view appends one, so pos_
// is not checked against the view here.
inline std::size_t DataSet::WritableSlot(std::size_t col) {
  if (state_ != State::kEdit && state_ != State::kInsert) ThrowNotEditing();
  if (col >= fields_.size()) ThrowBadFieldIndex();
  if (fields_[col].storage() == Storage::kNone) ThrowNoStorage(fields_[col]);
  return std::size_t{view()[pos_]} * fields_.size() + col;
}

// Appends the bytes and points the slot at them: with 10 bytes in the arena, "Tower" gets offset
// 10 and length 5. Replaced text stays in the arena until Close or EmptyDataSet. The size check
// comes first because offsets have 32 bits, and a throw there leaves the cell unchanged.
void DataSet::StoreText(std::size_t slot, std::string_view v) {
  if (arena_.size() + v.size() > UINT32_MAX) throw Error("Dataset is full");
  slots_[slot].s.off = static_cast<std::uint32_t>(arena_.size());
  slots_[slot].s.len = static_cast<std::uint32_t>(v.size());
  arena_.append(v);
  nulls_[slot] = 0;
}

// The result points into arena_, which may move when more text is stored, so a caller that keeps
// the text has to copy it.
std::string_view DataSet::TextAt(std::size_t slot) const {
  return std::string_view(arena_.data() + slots_[slot].s.off, slots_[slot].s.len);
}

bool DataSet::IsNull(std::size_t col) const {
  const std::size_t slot = SlotIndex(col);
  return slot == SIZE_MAX || nulls_[slot] != 0;
}

std::int64_t DataSet::AsLargeInt(std::size_t col) const {
  const std::size_t slot = SlotIndex(col);
  if (slot == SIZE_MAX || nulls_[slot]) return 0;
  const Slot& s = slots_[slot];
  switch (fields_[col].storage()) {
    case Storage::kInt: return s.i;
    case Storage::kFloat: return ToInt64(s.d);
    // Cuts off the fraction, whereas a float is rounded: 1.9999 gives 1 from a currency field and
    // 2 from a float field.
    case Storage::kCurrency: return s.i / 10000;
    case Storage::kText:
    case Storage::kBytes:
      if (auto v = ParseInt64(TextAt(slot))) return *v;
      throw Error("'" + std::string(TextAt(slot)) + "' is not a valid integer");
    case Storage::kNone: return 0;
  }
  return 0;
}

std::int32_t DataSet::AsInteger(std::size_t col) const {
  // Keeps the low 32 bits without a range check, so 4294967297 reads as 1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(AsLargeInt(col)));
}

double DataSet::AsFloat(std::size_t col) const {
  const std::size_t slot = SlotIndex(col);
  if (slot == SIZE_MAX || nulls_[slot]) return 0;
  const Slot& s = slots_[slot];
  switch (fields_[col].storage()) {
    case Storage::kInt: return static_cast<double>(s.i);
    case Storage::kFloat: return s.d;
    case Storage::kCurrency: return static_cast<double>(s.i) / 10000.0;
    case Storage::kText:
    case Storage::kBytes:
      if (auto v = ParseDouble(TextAt(slot))) return *v;
      throw Error("'" + std::string(TextAt(slot)) + "' is not a valid number");
    case Storage::kNone: return 0;
  }
  return 0;
}

bool DataSet::AsBoolean(std::size_t col) const {
  const std::size_t slot = SlotIndex(col);
  if (slot == SIZE_MAX || nulls_[slot]) return false;
  const Slot& s = slots_[slot];
  switch (fields_[col].storage()) {
    case Storage::kInt:
    case Storage::kCurrency: return s.i != 0;
    case Storage::kFloat: return s.d != 0;
    case Storage::kText:
    case Storage::kBytes: return EqualsIgnoreCase(TextAt(slot), "true");
    case Storage::kNone: return false;
  }
  return false;
}

// Returns ten-thousandths: an integer 5 gives 50000 and a float 1.25 gives 12500.
std::int64_t DataSet::AsCurrencyScaled(std::size_t col) const {
  const std::size_t slot = SlotIndex(col);
  if (slot == SIZE_MAX || nulls_[slot]) return 0;
  if (fields_[col].storage() == Storage::kCurrency) return slots_[slot].i;
  if (fields_[col].storage() == Storage::kInt) return slots_[slot].i * 10000;
  return ToScaled(AsFloat(col));
}

std::string_view DataSet::AsText(std::size_t col) const {
  const std::size_t slot = SlotIndex(col);
  if (slot == SIZE_MAX || nulls_[slot]) return {};
  const Storage st = fields_[col].storage();
  // Number and date fields give empty text here; AsString is the one that converts them.
  if (st != Storage::kText && st != Storage::kBytes) return {};
  return TextAt(slot);
}

Value DataSet::GetValue(std::size_t col) const {
  // Also covers a missing current record, so the slot below is a real one.
  if (IsNull(col)) return Value();
  const TFieldType t = fields_[col].type;
  const std::size_t slot = SlotIndex(col);
  const Slot& s = slots_[slot];
  switch (fields_[col].storage()) {
    case Storage::kInt: return t == TFieldType::ftBoolean ? Value::Boolean(s.i != 0) : Value::Integer(s.i);
    case Storage::kFloat:
      if (t == TFieldType::ftDate) return Value::Date(s.d);
      if (t == TFieldType::ftTime) return Value::Time(s.d);
      if (IsDateType(t)) return Value::DateTime(s.d);
      return Value::Float(s.d);
    case Storage::kCurrency: return Value::Currency(s.i);
    case Storage::kText: return t == TFieldType::ftGuid ? Value::Guid(TextAt(slot)) : Value::Text(TextAt(slot));
    case Storage::kBytes: return Value::Bytes(TextAt(slot));
    case Storage::kNone: return Value();
  }
  return Value();
}

std::string DataSet::AsString(std::size_t col) const { return GetValue(col).AsString(); }

// Does not use WritableSlot, which throws for a field without storage, while here such a field is
// left alone. The old value stays in the slot, hidden by the null flag.
void DataSet::SetNull(std::size_t col) {
  if (state_ != State::kEdit && state_ != State::kInsert) throw Error("Dataset not in edit or insert mode");
  if (col >= fields_.size()) throw Error("Field index out of range");
  if (fields_[col].storage() == Storage::kNone) return;
  nulls_[std::size_t{view()[pos_]} * fields_.size() + col] = 1;
}

void DataSet::SetInteger(std::size_t col, std::int64_t v) {
  const std::size_t slot = WritableSlot(col);
  switch (fields_[col].storage()) {
    case Storage::kInt: slots_[slot].i = v; break;
    case Storage::kFloat: slots_[slot].d = Normalise(fields_[col].type, static_cast<double>(v)); break;
    case Storage::kCurrency:
      // Checked before multiplying, as a value beyond 922337203685477 would overflow when scaled.
      if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) throw Error("Currency value out of range");
      slots_[slot].i = v * 10000;
      break;
    case Storage::kText:
    // Returns at once because StoreText clears the null flag itself; the same holds in the other
    // setters.
    case Storage::kBytes: StoreText(slot, Int64Text(v)); return;
    case Storage::kNone: return;
  }
  nulls_[slot] = 0;
}

void DataSet::SetFloat(std::size_t col, double v) {
  const std::size_t slot = WritableSlot(col);
  switch (fields_[col].storage()) {
    case Storage::kInt: slots_[slot].i = ToInt64(v); break;
    case Storage::kFloat: slots_[slot].d = Normalise(fields_[col].type, v); break;
    case Storage::kCurrency: slots_[slot].i = ToScaled(v); break;
    case Storage::kText:
    case Storage::kBytes: StoreText(slot, DoubleText(v)); return;
    case Storage::kNone: return;
  }
  nulls_[slot] = 0;
}

void DataSet::SetBoolean(std::size_t col, bool v) {
  const std::size_t slot = WritableSlot(col);
  switch (fields_[col].storage()) {
    case Storage::kInt: slots_[slot].i = v; break;
    case Storage::kFloat: slots_[slot].d = v; break;
    case Storage::kCurrency: slots_[slot].i = v ? 10000 : 0; break;
    case Storage::kText:
    case Storage::kBytes: StoreText(slot, v ? "True" : "False"); return;
    case Storage::kNone: return;
  }
  nulls_[slot] = 0;
}

void DataSet::SetCurrency(std::size_t col, double v) { SetCurrencyScaled(col, ToScaled(v)); }

void DataSet::SetCurrencyScaled(std::size_t col, std::int64_t scaled) {
  const std::size_t slot = WritableSlot(col);
  switch (fields_[col].storage()) {
    // Drops the fraction, so 19999 stores 1.
    case Storage::kInt: slots_[slot].i = scaled / 10000; break;
    case Storage::kFloat: slots_[slot].d = static_cast<double>(scaled) / 10000.0; break;
    case Storage::kCurrency: slots_[slot].i = scaled; break;
    case Storage::kText:
    case Storage::kBytes: StoreText(slot, CurrencyPlainText(scaled)); return;
    case Storage::kNone: return;
  }
  nulls_[slot] = 0;
}

void DataSet::SetText(std::size_t col, std::string_view v) {
  const std::size_t slot = WritableSlot(col);
  const Field& f = fields_[col];
  switch (f.storage()) {
    case Storage::kText:
    case Storage::kBytes: StoreText(slot, v); return;
    case Storage::kInt:
      if (f.type == TFieldType::ftBoolean) {
        // Text other than "true" stores false and raises no error.
        slots_[slot].i = EqualsIgnoreCase(v, "true");
      } else if (auto n = ParseInt64(v)) {
        slots_[slot].i = *n;
      } else {
        // Thrown before the slot or its null flag is touched, so the cell keeps its old value.
        throw Error("'" + std::string(v) + "' is not a valid integer");
      }
      break;
    case Storage::kFloat:
    case Storage::kCurrency: {
      auto d = ParseDouble(v);
      if (!d) throw Error("'" + std::string(v) + "' is not a valid number");
      if (f.storage() == Storage::kCurrency) {
        slots_[slot].i = ToScaled(*d);
      } else {
        slots_[slot].d = Normalise(f.type, *d);
      }
      break;
    }
    case Storage::kNone: return;
  }
  nulls_[slot] = 0;
}

void DataSet::SetBytes(std::size_t col, std::string_view v) {
  const std::size_t slot = WritableSlot(col);
  const Storage st = fields_[col].storage();
  if (st != Storage::kText && st != Storage::kBytes) throw Error("Field '" + fields_[col].name + "' cannot hold bytes");
  StoreText(slot, v);
}

// Cuts the time first, so a date-time field receives midnight of that day.
void DataSet::SetDate(std::size_t col, double days) { SetDateTime(col, std::trunc(days)); }

// Keeps the time of day without sign or date: 45000.25 stores 0.25.
void DataSet::SetTime(std::size_t col, double days) { SetDateTime(col, std::fabs(days - std::trunc(days))); }

void DataSet::SetDateTime(std::size_t col, double days) {
  const std::size_t slot = WritableSlot(col);
  const Field& f = fields_[col];
  switch (f.storage()) {
    case Storage::kFloat: slots_[slot].d = Normalise(f.type, days); break;
    case Storage::kText: StoreText(slot, DateTimeText(days)); return;
    default: throw Error("Field '" + f.name + "' cannot hold a date or time");
  }
  nulls_[slot] = 0;
}

void DataSet::SetGuid(std::size_t col, std::string_view braced_text) {
  const std::size_t slot = WritableSlot(col);
  if (fields_[col].storage() != Storage::kText) throw Error("Field '" + fields_[col].name + "' cannot hold a GUID");
  StoreText(slot, braced_text);
}

// Picks the setter by the kind of the value, and that setter converts to the field's storage. A
// currency's int_value is already in ten-thousandths, so it goes in unscaled. Errors of the chosen
// setter pass through.
void DataSet::SetValue(std::size_t col, const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
    case K::kNull: SetNull(col); break;
    case K::kInteger: SetInteger(col, v.int_value()); break;
    case K::kFloat: SetFloat(col, v.float_value()); break;
    case K::kCurrency: SetCurrencyScaled(col, v.int_value()); break;
    case K::kBoolean: SetBoolean(col, v.int_value() != 0); break;
    case K::kText: SetText(col, v.text()); break;
    case K::kBytes: SetBytes(col, v.text()); break;
    case K::kDate: SetDate(col, v.float_value()); break;
    case K::kTime: SetTime(col, v.float_value()); break;
    case K::kDateTime: SetDateTime(col, v.float_value()); break;
    case K::kGuid: SetGuid(col, v.text()); break;
  }
}

// Counts reserved capacity instead of used size. The filter index, the saved edit copy and nested
// datasets are not included.
std::size_t DataSet::MemoryUsage() const {
  return slots_.capacity() * sizeof(Slot) + nulls_.capacity() + arena_.capacity() +
         rows_.capacity() * sizeof(std::uint32_t) + view_.capacity() * sizeof(std::uint32_t);
}

}  // namespace vlqz::data
