#include "common/json.hpp"

#include <optional>

#include "common/text.hpp"

namespace kestrova::json {

namespace {

// Builds a DOM like nlohmann's own parser, but refuses a key that an object already holds.
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) {
    stack.push_back(Frame{Json::object(), {}});
    return true;
  }
  bool key(string_t& k) {
    if (stack.back().value.contains(k)) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    stack.back().key = std::move(k);
    return true;
  }
  bool end_object() { return finish(); }
  bool start_array(std::size_t) {
    stack.push_back(Frame{Json::array(), {}});
    return true;
  }
  bool end_array() { return finish(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
    if (error.empty()) {
      std::string what = ex.what();
      // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; keep the rest.
      auto close = what.find("] ");
      error = close == std::string::npos ? what : what.substr(close + 2);
      (void)pos;
    }
    return false;
  }

  std::optional<Json> root;
  std::string error;

 private:
  struct Frame {
    Json value;
    std::string key;
  };
  std::vector<Frame> stack;

  bool put(Json v) {
    if (stack.empty()) {
      root = std::move(v);
    } else if (stack.back().value.is_array()) {
      stack.back().value.push_back(std::move(v));
    } else {
      auto& f = stack.back();
      f.value[f.key] = std::move(v);
    }
    return true;
  }
  bool finish() {
    Json v = std::move(stack.back().value);
    stack.pop_back();
    return put(std::move(v));
  }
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

Result<Json> parse_strict(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("expected value at line 1 column 1 (byte-order mark)");
  if (!text::is_valid_utf8(text)) return fail("invalid UTF-8");
  StrictSax sax;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok || !sax.root) return fail(sax.error.empty() ? "invalid JSON" : sax.error);
  return std::move(*sax.root);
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
    default: return "value";
  }
}

std::string to_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kestrova::json
