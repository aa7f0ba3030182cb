#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "common/text.hpp"

namespace kestrova::json {

namespace {

// Binary values never come out of JSON text, so one marks a leaf that is valid JSON but that no
// field can hold; its bytes say why.
Json unreadable(std::string reason) { return Json::binary(std::vector<std::uint8_t>(reason.begin(), reason.end())); }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A strict reader over the whole text: one value, then only JSON white space up to the last byte.
// It keeps its own stack, so deep nesting needs no deep recursion.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_nesting) : s_(text), max_nesting_(max_nesting) {}

  Result<Json> run() {
    skip_space();
    for (;;) {
      Json value;
      if (!start_value(value)) {
        if (!error_.empty()) return fail(error_);
        continue;  // a container was opened; its first member comes next
      }
      // Attach the finished value and close every container that ends here.
      for (;;) {
        if (stack_.empty()) {
          skip_space();
          if (p_ != s_.size()) return fail(error_at("trailing characters", p_));
          return value;
        }
        Frame& top = stack_.back();
        if (top.value.is_array())
          top.value.get_ref<Json::array_t&>().push_back(std::move(value));
        else
          top.value.get_ref<Json::object_t&>().emplace(std::move(top.key), std::move(value));
        skip_space();
        const bool array = top.value.is_array();
        if (p_ == s_.size()) return fail(error_at(array ? "EOF while parsing a list" : "EOF while parsing an object", p_));
        const char c = s_[p_];
        if (c == ',') {
          ++p_;
          skip_space();
          if (!array && !read_key()) return fail(error_);
          break;  // the next member's value
        }
        if (c == (array ? ']' : '}')) {
          ++p_;
          value = std::move(top.value);
          stack_.pop_back();
          continue;
        }
        return fail(error_at(array ? "expected `,` or `]`" : "expected `,` or `}`", p_));
      }
    }
  }

 private:
  struct Frame {
    Json value;
    std::string key;  // of the member being read, in an object
  };

  // Reads a scalar or an empty container into `out` (true), or opens a container (false with no
  // error), or fails (false with error_ set).
  bool start_value(Json& out) {
    if (p_ == s_.size()) return set_error("EOF while parsing a value", p_);
    switch (s_[p_]) {
      case '{':
      case '[': {
        if (stack_.size() >= max_nesting_)
          return set_error("nesting deeper than " + std::to_string(max_nesting_) + " levels", p_);
        const bool object = s_[p_] == '{';
        ++p_;
        skip_space();
        if (p_ < s_.size() && s_[p_] == (object ? '}' : ']')) {
          ++p_;
          out = object ? Json::object() : Json::array();
          return true;
        }
        stack_.push_back(Frame{object ? Json::object() : Json::array(), {}});
        if (object) read_key();
        return false;
      }
      case '"': {
        std::string text;
        const std::size_t at = p_;
        bool unpaired = false;
        if (!read_string(text, unpaired)) return false;
        out = unpaired ? unreadable("unpaired surrogate in string " + describe_token(at)) : Json(std::move(text));
        return true;
      }
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case 'n': return literal("null", Json(nullptr), out);
      default:
        if (s_[p_] == '-' || (s_[p_] >= '0' && s_[p_] <= '9')) return read_number(out);
        return set_error("expected value", p_);
    }
  }

  // The key of the next member, then the colon; a key the object already holds is refused.
  bool read_key() {
    if (p_ == s_.size()) return set_error("EOF while parsing an object", p_);
    if (s_[p_] != '"') return set_error("key must be a string", p_);
    Frame& top = stack_.back();
    bool unpaired = false;
    if (!read_string(top.key, unpaired)) return false;
    if (top.value.contains(top.key)) {
      error_ = "duplicate field `" + text::to_valid_utf8(top.key) + "`";
      return false;
    }
    skip_space();
    if (p_ == s_.size()) return set_error("EOF while parsing an object", p_);
    if (s_[p_] != ':') return set_error("expected `:`", p_);
    ++p_;
    skip_space();
    return true;
  }

  bool literal(std::string_view word, Json value, Json& out) {
    if (s_.substr(p_, word.size()) != word) return set_error("expected value", p_);
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u" at p_.
  bool read_hex4(char32_t& unit) {
    if (s_.size() - p_ < 4) return set_error("EOF while parsing a string", s_.size());
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(s_[p_ + i]);
      if (h < 0) return set_error("invalid escape", p_ + i);
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Decodes the string at p_ (its opening quote) into `out`. An unpaired surrogate escape is
  // written in the generalised UTF-8 form, so distinct keys stay distinct, and flagged.
  bool read_string(std::string& out, bool& unpaired) {
    out.clear();
    ++p_;
    for (;;) {
      const std::size_t run = p_;
      while (p_ < s_.size() && s_[p_] != '"' && s_[p_] != '\\' && static_cast<unsigned char>(s_[p_]) >= 0x20) ++p_;
      out.append(s_.substr(run, p_ - run));
      if (p_ == s_.size()) return set_error("EOF while parsing a string", p_);
      const char c = s_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return set_error("control character (\\u0000-\\u001F) found while parsing a string", p_);
      if (++p_ == s_.size()) return set_error("EOF while parsing a string", p_);
      switch (s_[p_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t unit = 0;
          if (!read_hex4(unit)) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
            const std::size_t before = p_;
            p_ += 2;
            char32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
              break;
            }
            p_ = before;  // not a pair: the second escape is read on its own
          }
          if (unit >= 0xD800 && unit <= 0xDFFF) {
            unpaired = true;
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
          } else {
            text::append_utf8(out, unit);
          }
          break;
        }
        default: return set_error("invalid escape", p_ - 1);
      }
    }
  }

  bool digit_at(std::size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

  bool read_number(Json& out) {
    const std::size_t begin = p_;
    const bool negative = s_[p_] == '-';
    if (negative) ++p_;
    if (!digit_at(p_)) return set_error("invalid number", p_);
    if (s_[p_] == '0') {
      ++p_;
      if (digit_at(p_)) return set_error("invalid number", p_);
    } else {
      while (digit_at(p_)) ++p_;
    }
    bool integer = true;
    if (p_ < s_.size() && s_[p_] == '.') {
      integer = false;
      if (!digit_at(++p_)) return set_error("invalid number", p_);
      while (digit_at(p_)) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      integer = false;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (!digit_at(p_)) return set_error("invalid number", p_);
      while (digit_at(p_)) ++p_;
    }
    const char* first = s_.data() + begin;
    const char* last = s_.data() + p_;
    if (integer) {
      // Like the usual DOM: non-negative integers unsigned, negative ones signed, and any integer
      // beyond 64 bits a double.
      if (negative) {
        std::int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return out = Json(v), true;
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return out = Json(v), true;
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc() && r.ptr == last) {
      out = Json(d);
      return true;
    }
    // Out of range: too small for any double reads as zero, too large is held by nothing.
    out = tiny_number(std::string_view(first, last - first)) ? Json(negative ? -0.0 : 0.0)
                                                             : unreadable("number `" + std::string(first, last) + "` is out of range");
    return true;
  }

  // Whether a number token too far from 1 for a double lies below 1 in magnitude.
  static bool tiny_number(std::string_view token) {
    std::size_t i = token.starts_with('-') ? 1 : 0;
    long long order = 0;
    bool found = false;
    long long position = 0;  // of the digit just before the point is 0, going down to the right
    std::size_t int_digits = 0;
    for (std::size_t j = i; j < token.size() && token[j] >= '0' && token[j] <= '9'; ++j) ++int_digits;
    for (std::size_t j = i; j < token.size() && !found; ++j) {
      const char c = token[j];
      if (c == '.') continue;
      if (c < '0' || c > '9') break;
      if (c != '0') {
        order = position + static_cast<long long>(int_digits) - 1;
        found = true;
      }
      --position;
    }
    long long exponent = 0;
    if (auto e = token.find_first_of("eE"); e != std::string_view::npos) {
      std::size_t j = e + 1;
      const bool down = j < token.size() && token[j] == '-';
      if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
      for (; j < token.size(); ++j) exponent = std::min<long long>(exponent * 10 + (token[j] - '0'), 1'000'000'000'000LL);
      if (down) exponent = -exponent;
    }
    return found && order + exponent < 0;
  }

  std::string describe_token(std::size_t at) const {
    constexpr std::size_t SHOWN = 40;
    const std::string_view token = s_.substr(at, p_ - at);
    std::string shown = text::first_code_points(token, SHOWN);
    if (shown.size() < token.size()) shown += "...";
    return shown;
  }

  std::string error_at(std::string_view what, std::size_t at) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  bool set_error(std::string_view what, std::size_t at) {
    error_ = error_at(what, at);
    return false;
  }

  void skip_space() {
    while (p_ < s_.size() && is_json_space(s_[p_])) ++p_;
  }

  std::string_view s_;
  std::size_t max_nesting_;
  std::size_t p_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
};

std::string kind_name(const FieldSpec& f) {
  switch (f.kind) {
    case FieldKind::String: return f.nullable ? "a string or null" : "a string";
    case FieldKind::Bool: return "a boolean";
    case FieldKind::Number: return "a number";
    case FieldKind::Integer: return f.nullable ? "an integer or null" : "an integer";
    case FieldKind::Unsigned: return f.nullable ? "a non-negative integer or null" : "a non-negative integer";
    case FieldKind::Record: return "struct " + f.record->name;
    case FieldKind::Enum: return "enum " + f.key;
  }
  return "a value";
}

std::string type_error(const Json& v, const FieldSpec& f) {
  return "invalid type: " + describe(v) + ", expected " + kind_name(f) + " for field `" + f.key + "`";
}

std::string names_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + names[i] + "`";
  }
  return out;
}

Result<Json> read_field(const Json& v, const FieldSpec& f, const RecordSpec& owner) {
  if (is_unreadable(v)) return fail(unreadable_reason(v) + " for field `" + f.key + "`");
  if (v.is_null()) {
    if (f.nullable) return Json(nullptr);
    return fail(type_error(v, f));
  }
  switch (f.kind) {
    case FieldKind::String:
      if (v.is_string()) return v;
      break;
    case FieldKind::Bool:
      if (v.is_boolean()) return v;
      break;
    case FieldKind::Number:
      if (v.is_number()) return v;
      break;
    case FieldKind::Integer:
      if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
          return fail("invalid value: " + describe(v) + ", expected " + kind_name(f) + " for field `" + f.key + "`");
        return v;
      }
      break;
    case FieldKind::Unsigned:
      if (v.is_number_unsigned()) return v;
      if (v.is_number_integer())
        return fail("invalid value: " + describe(v) + ", expected " + kind_name(f) + " for field `" + f.key + "`");
      break;
    case FieldKind::Record: {
      auto r = read_record(v, *f.record);
      if (!r) return fail(r.error());
      return r;
    }
    case FieldKind::Enum: {
      const Json* name = &v;
      if (owner.enum_object_form && v.is_object() && v.size() == 1 && v.begin().value().is_null())
        return read_field(Json(v.begin().key()), f, RecordSpec{});
      if (name->is_string()) {
        const auto& s = name->get_ref<const std::string&>();
        for (const auto& n : f.names)
          if (n == s) return Json(s);
        return fail("unknown variant `" + s + "`, expected one of " + names_list(f.names));
      }
      break;
    }
  }
  return fail(type_error(v, f));
}

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_nesting) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("expected value at line 1 column 1 (byte-order mark)");
  if (!text::is_valid_utf8(text)) return fail("invalid UTF-8");
  return Parser(text, max_nesting).run();
}

bool is_unreadable(const Json& value) { return value.is_binary(); }

std::string unreadable_reason(const Json& value) {
  if (!value.is_binary()) return {};
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

Result<Json> read_record(const Json& value, const RecordSpec& spec) {
  Json out = Json::object();
  if (value.is_array() && spec.array_form) {
    if (value.size() > spec.fields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " + spec.name +
                  " with " + std::to_string(spec.fields.size()) + " elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto r = read_field(value[i], spec.fields[i], spec);
      if (!r) return fail(r.error());
      out[spec.fields[i].key] = std::move(*r);
    }
  } else if (value.is_object()) {
    for (const auto& f : spec.fields) {
      auto it = value.find(f.key);
      if (it == value.end()) continue;
      auto r = read_field(*it, f, spec);
      if (!r) return fail(r.error());
      out[f.key] = std::move(*r);
    }
  } else {
    return fail("invalid type: " + describe(value) + ", expected struct " + spec.name);
  }
  for (const auto& f : spec.fields)
    if (f.required && !out.contains(f.key)) return fail("missing field `" + f.key + "`");
  return out;
}

Result<Json> parse_record(std::string_view text, const RecordSpec& spec) {
  auto v = parse_strict(text);
  if (!v) return fail(v.error());
  return read_record(*v, spec);
}

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return unreadable_reason(v);
    default: return "value";
  }
}

namespace {

void write_string(std::string& out, std::string_view raw) {
  std::string repaired;
  if (!text::is_valid_utf8(raw)) raw = repaired = text::to_valid_utf8(raw);
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(raw.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
      }
    }
  }
  out.append(raw.substr(run));
  out += '"';
}

template <typename T>
void write_chars(std::string& out, T value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// The shortest digits that read back as the same double, kept recognisable as a fraction
// ("1.0", not "1"); a value beyond the double range has no JSON form and is written as null.
void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view digits(buf, r.ptr - buf);
  out += digits;
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent < 0: compact.
void write_value(std::string& out, const OrderedJson& v, int indent, int depth) {
  switch (v.type()) {
    case OrderedJson::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        write_string(out, it.key());
        out += indent >= 0 ? ": " : ":";
        write_value(out, it.value(), indent, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += '}';
      return;
    }
    case OrderedJson::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        write_value(out, element, indent, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += ']';
      return;
    }
    case OrderedJson::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case OrderedJson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case OrderedJson::value_t::number_integer: write_chars(out, v.get<std::int64_t>()); return;
    case OrderedJson::value_t::number_unsigned: write_chars(out, v.get<std::uint64_t>()); return;
    case OrderedJson::value_t::number_float: write_double(out, v.get<double>()); return;
    default: out += "null"; return;  // null, and the unreadable placeholder, which has no JSON form
  }
}

}  // namespace

std::string to_pretty(const OrderedJson& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string to_compact(const OrderedJson& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

}  // namespace kestrova::json
