// An in-memory dataset: ordered fields, records of typed values and a cursor.
//
// Query results of the database engines are materialised into it and the JSON
// forms read it. Records are stored column-typed in one flat slot array (8
// bytes a value plus a null flag) with text and bytes in a shared arena, so
// filling and reading rows makes no heap allocation per value.
//
// Life cycle: add fields while closed, Open(), then Append()/Edit(), set
// values by column index, Post() (or Cancel()). Close() drops every record.
//
// The cursor works over the visible records: all of them, or those matching
// the filter while Filtered() is on. Bof() is true on the first record after
// First(); Eof() is true once Next() is called on the last one (or when there
// are none). With no records both are true.
//
// Values are read and written on the current record. Getters convert in the
// manner of a field (null reads as 0, false or ""); setters convert to the
// field's storage and throw vlqz::Error when they cannot.
#ifndef VLQZ_DATA_DATASET_H_
#define VLQZ_DATA_DATASET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/field.h"
#include "data/value.h"

namespace vlqz::data {

class DataSet {
 public:
  enum class State { kInactive, kBrowse, kEdit, kInsert };

  // A remembered record; survives appends and deletes of other records.
  struct Bookmark {
    std::uint32_t row = UINT32_MAX;  // physical row; UINT32_MAX: none
  };

  DataSet();
  ~DataSet();
  DataSet(DataSet&&) noexcept;
  DataSet& operator=(DataSet&&) noexcept;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // --- Fields (changed only while closed) ---
  Field& AddField(std::string name, TFieldType type, int size = 0);
  void ClearFields();
  std::size_t FieldCount() const { return fields_.size(); }
  const Field& field(std::size_t index) const { return fields_[index]; }
  Field& field(std::size_t index);
  const std::vector<Field>& fields() const { return fields_; }
  // The first field of that name, ignoring ASCII case.
  std::optional<std::size_t> FindField(std::string_view name) const;
  // As FindField; throws vlqz::Error("Field 'x' not found").
  std::size_t FieldIndex(std::string_view name) const;

  // --- Open and close ---
  void Open();
  void Close();
  bool Active() const { return state_ != State::kInactive; }
  State state() const { return state_; }

  // --- Cursor ---
  std::size_t RecordCount() const;  // visible records
  bool IsEmpty() const { return RecordCount() == 0; }
  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // Position of the current record among the visible ones, from 0.
  std::size_t RecNo() const { return pos_; }
  Bookmark GetBookmark() const;
  // Moves to the remembered record; false (cursor unchanged) if it is gone.
  bool GotoBookmark(Bookmark mark);
  // Moves to the visible record at `recno` (from 0); past the end gives Eof.
  void MoveTo(std::size_t recno);

  // --- Changing records ---
  void Append();  // new empty (all null) record at the end; state kInsert
  void Edit();    // current record; state kEdit
  void Post();
  void Cancel();
  void Delete();  // current record; the cursor moves to the following one
  void EmptyDataSet();

  // --- Filter: see filter.h for the expressions understood ---
  void SetFilter(std::string_view expression);
  const std::string& Filter() const { return filter_text_; }
  void SetFiltered(bool on);
  bool Filtered() const { return filtered_; }

  // --- Values of the current record, by column index ---
  bool IsNull(std::size_t col) const;
  std::int32_t AsInteger(std::size_t col) const;  // low 32 bits of AsLargeInt
  std::int64_t AsLargeInt(std::size_t col) const;
  double AsFloat(std::size_t col) const;  // date-times: the day count
  bool AsBoolean(std::size_t col) const;
  std::int64_t AsCurrencyScaled(std::size_t col) const;  // value x 10000
  // Text or bytes as stored, without a copy; "" for other storage or null.
  // Valid until the dataset changes.
  std::string_view AsText(std::size_t col) const;
  // Any value as plain text (see text_convert.h); null gives "".
  std::string AsString(std::size_t col) const;
  Value GetValue(std::size_t col) const;

  void SetNull(std::size_t col);
  void SetInteger(std::size_t col, std::int64_t v);
  void SetFloat(std::size_t col, double v);
  void SetBoolean(std::size_t col, bool v);
  void SetCurrency(std::size_t col, double v);  // rounded to 4 decimals
  void SetCurrencyScaled(std::size_t col, std::int64_t scaled);
  void SetText(std::size_t col, std::string_view v);
  void SetBytes(std::size_t col, std::string_view v);
  void SetDate(std::size_t col, double days);
  void SetTime(std::size_t col, double days);
  void SetDateTime(std::size_t col, double days);
  void SetGuid(std::size_t col, std::string_view braced_text);
  void SetValue(std::size_t col, const Value& v);

  // --- By name: FieldIndex(name) then the same operation ---
  bool IsNull(std::string_view name) const { return IsNull(FieldIndex(name)); }
  std::int32_t AsInteger(std::string_view name) const { return AsInteger(FieldIndex(name)); }
  std::string AsString(std::string_view name) const { return AsString(FieldIndex(name)); }
  bool AsBoolean(std::string_view name) const { return AsBoolean(FieldIndex(name)); }
  Value GetValue(std::string_view name) const { return GetValue(FieldIndex(name)); }
  void SetValue(std::string_view name, const Value& v) { SetValue(FieldIndex(name), v); }

  // Bytes held by records (slots, flags and text arena); for benchmarks.
  std::size_t MemoryUsage() const;

 private:
  union Slot {
    std::int64_t i;
    double d;
    struct {
      std::uint32_t off, len;
    } s;
  };

  const std::vector<std::uint32_t>& view() const { return filtered_ ? view_ : rows_; }
  std::vector<std::uint32_t>& view() { return filtered_ ? view_ : rows_; }
  std::size_t SlotIndex(std::size_t col) const;  // checks the current record
  std::size_t WritableSlot(std::size_t col);     // checks state and column
  void StoreText(std::size_t slot, std::string_view v);
  std::string_view TextAt(std::size_t slot) const;
  bool Matches(std::uint32_t row) const;
  void RebuildView();
  void Changed() { ++generation_; }

  std::vector<Field> fields_;
  State state_ = State::kInactive;

  std::vector<Slot> slots_;          // row r, column c at r * FieldCount() + c
  std::vector<std::uint8_t> nulls_;  // 1 where the slot is null
  std::string arena_;                // text and bytes; append-only
  std::vector<std::uint32_t> rows_;  // live rows in dataset order
  std::vector<std::uint32_t> view_;  // rows_ matching the filter

  std::size_t pos_ = 0;
  bool bof_ = true;
  bool eof_ = true;

  // Edit/insert bookkeeping.
  std::vector<Slot> saved_slots_;
  std::vector<std::uint8_t> saved_nulls_;

  std::string filter_text_;
  bool filtered_ = false;
  bool filter_parsed_ = false;
  std::size_t filter_col_ = 0;
  bool filter_is_text_ = false;
  std::int64_t filter_number_ = 0;
  std::string filter_value_;

  // Rows by integer key of one column, built on the first filter over that
  // column and dropped on any change, so repeated "key = n" filters (one per
  // master row) cost one pass in all.
  std::uint64_t generation_ = 0;
  std::uint64_t index_generation_ = UINT64_MAX;
  std::size_t index_col_ = SIZE_MAX;
  std::unordered_map<std::int64_t, std::vector<std::uint32_t>> index_;
};

}  // namespace vlqz::data

#endif  // VLQZ_DATA_DATASET_H_
