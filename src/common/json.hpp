#pragma once
// Strict JSON reading and the two output forms.
//
// Reading: one JSON value, only white space (space, tab, LF, CR) after it up to the last byte (a
// NUL is not the end), no byte-order mark, valid UTF-8, no comments, no trailing commas, and no
// key twice in one object.
// Records are read against a RecordSpec table: exact keys, unknown keys skipped whatever their
// value, exact types without conversion, and (per record) the array form and the enum object form.
// Valid JSON that no field can hold (a number beyond the double range, a string with an unpaired
// surrogate escape) is kept as an unreadable placeholder: skipped under an unknown key, refused
// wherever it is read. Numbers too small for a double read as zero.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kestrova::json {

using Json = nlohmann::json;           // parsed input (key order irrelevant)
using OrderedJson = nlohmann::ordered_json;  // output (key order as inserted)

// With `max_nesting`, arrays and objects nested deeper than that are refused before anything is
// built: the reader itself needs no recursion, but copying, comparing and writing a value recurse
// once per level.
Result<Json> parse_strict(std::string_view text, std::size_t max_nesting = SIZE_MAX);

// Whether a parsed value is the placeholder of valid JSON that no field can hold, and why
// ("number `1e400` is out of range"); the reason is empty for any other value.
bool is_unreadable(const Json& value);
std::string unreadable_reason(const Json& value);

enum class FieldKind {
  String,
  Bool,
  Number,    // any JSON number
  Integer,   // a JSON integer without fraction or exponent, signed
  Unsigned,  // a non-negative JSON integer without fraction or exponent (fits 64 bits)
  Record,    // a nested record (FieldSpec::record)
  Enum,      // a string out of FieldSpec::names
};

struct RecordSpec;

struct FieldSpec {
  std::string key;
  FieldKind kind = FieldKind::String;
  bool nullable = false;  // null accepted (kept as null in the output)
  bool required = false;  // a record without it is invalid
  const RecordSpec* record = nullptr;
  std::vector<std::string> names;
};

struct RecordSpec {
  std::string name;  // for messages, e.g. "AudioPreferences"
  std::vector<FieldSpec> fields;
  bool array_form = false;        // the record may also come as an array of values in key order
  bool enum_object_form = false;  // enum fields may also come as {"name": null}
};

// Checks `value` against the table and returns an object holding only the known keys that were
// present, each in canonical form (nested records as objects, enums as their names).
Result<Json> read_record(const Json& value, const RecordSpec& spec);

// parse_strict followed by read_record.
Result<Json> parse_record(std::string_view text, const RecordSpec& spec);

// How a value is named in type errors: "integer `1`", "string \"a\"", "null", "map", ...
std::string describe(const Json& value);

// Two-space indentation, ": " between key and value, no line break at the end. Only the quote,
// the backslash and characters below U+0020 are escaped; everything else is written unchanged.
// Doubles take the shortest form that reads back as the same value, with ".0" when that form
// looks like an integer.
std::string to_pretty(const OrderedJson& value);

// No white space at all.
std::string to_compact(const OrderedJson& value);

}  // namespace kestrova::json
