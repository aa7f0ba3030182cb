#pragma once
// One description per JSON record: the list of its fields, each with its key, the member it
// fills and whether it may be missing. The member's type gives the reader's rule: std::string,
// bool, double (any number), std::uint64_t, std::int64_t, an enum stored by name (its value is the
// index of the name), a nested record, each of them nullable as std::optional. The strict reader's
// table, the struct mapping and the writer all come from this one list, so a key is written once
// and the output keeps the list's order.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrova::json {

enum class Presence { MayBeMissing, Required };
inline constexpr Presence REQUIRED = Presence::Required;

template <class T>
class Record;

template <class T>
struct Field {
  FieldSpec spec;
  // Sets the member from the value the strict reader accepted for this key (null only when the
  // field is nullable).
  std::function<void(T&, const Json&)> read;
  std::function<OrderedJson(const T&)> write;
};

namespace detail {

template <class M>
struct Nullable {
  using type = M;
  static constexpr bool value = false;
};
template <class M>
struct Nullable<std::optional<M>> {
  using type = M;
  static constexpr bool value = true;
};

template <class V>
constexpr FieldKind scalar_kind() {
  if constexpr (std::is_same_v<V, std::string>) return FieldKind::String;
  else if constexpr (std::is_same_v<V, bool>) return FieldKind::Bool;
  else if constexpr (std::is_same_v<V, double>) return FieldKind::Number;
  else if constexpr (std::is_same_v<V, std::uint64_t>) return FieldKind::Unsigned;
  else if constexpr (std::is_same_v<V, std::int64_t>) return FieldKind::Integer;
  else static_assert(!sizeof(V), "no JSON rule for this member type");
}

// A field over `member` whose plain values go through `from_json` and `to_json`; std::optional
// adds null on both sides.
template <class T, class M, class From, class To>
Field<T> make_field(std::string key, M T::*member, FieldKind kind, Presence presence, From from_json, To to_json) {
  using N = Nullable<M>;
  FieldSpec spec;
  spec.key = std::move(key);
  spec.kind = kind;
  spec.nullable = N::value;
  spec.required = presence == Presence::Required;
  auto read = [member, from_json](T& out, const Json& v) {
    if constexpr (N::value) {
      if (v.is_null()) {
        out.*member = std::nullopt;
        return;
      }
    }
    out.*member = from_json(v);
  };
  auto write = [member, to_json](const T& in) -> OrderedJson {
    if constexpr (N::value) {
      const auto& v = in.*member;
      return v ? to_json(*v) : OrderedJson(nullptr);
    } else {
      return to_json(in.*member);
    }
  };
  return {std::move(spec), std::move(read), std::move(write)};
}

}  // namespace detail

// A string, boolean or number member.
template <class T, class M>
Field<T> field(std::string key, M T::*member, Presence presence = Presence::MayBeMissing) {
  using V = typename detail::Nullable<M>::type;
  return detail::make_field(
      std::move(key), member, detail::scalar_kind<V>(), presence, [](const Json& v) { return v.get<V>(); },
      [](const V& v) { return OrderedJson(v); });
}

// An enum member stored as its name; the reader accepts only these names.
template <class T, class M, std::size_t N>
Field<T> field(std::string key, M T::*member, const std::array<std::string_view, N>& names,
               Presence presence = Presence::MayBeMissing) {
  using E = typename detail::Nullable<M>::type;
  static_assert(std::is_enum_v<E>);
  auto f = detail::make_field(
      std::move(key), member, FieldKind::Enum, presence,
      [names](const Json& v) {
        const auto& name = v.get_ref<const std::string&>();
        for (std::size_t i = 0; i < N; ++i)
          if (names[i] == name) return static_cast<E>(i);
        return E{};  // not reached: the reader accepts only these names
      },
      [names](const E& e) { return OrderedJson(std::string(names[static_cast<std::size_t>(e)])); });
  f.spec.names.assign(names.begin(), names.end());
  return f;
}

// A nested record; a missing key leaves the nested record's defaults.
template <class T, class M>
Field<T> field(std::string key, M T::*member, const Record<typename detail::Nullable<M>::type>& nested,
               Presence presence = Presence::MayBeMissing) {
  using V = typename detail::Nullable<M>::type;
  auto f = detail::make_field(
      std::move(key), member, FieldKind::Record, presence, [&nested](const Json& v) { return nested.from(v); },
      [&nested](const V& v) { return nested.to_json(v); });
  f.spec.record = &nested.spec();
  return f;
}

template <class T>
class Record {
 public:
  struct Options {
    bool array_form = false;        // the record may also come as an array of values in field order
    bool enum_object_form = false;  // enum fields may also come as {"name": null}
    T (*defaults)() = nullptr;      // what missing keys take; T{} without it
  };

  Record(std::string name, std::vector<Field<T>> fields, Options options = {})
      : fields_(std::move(fields)), defaults_(options.defaults) {
    spec_.name = std::move(name);
    spec_.array_form = options.array_form;
    spec_.enum_object_form = options.enum_object_form;
    for (const auto& f : fields_) spec_.fields.push_back(f.spec);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // The table of the shared strict reader (json::read_record, the command arguments).
  const RecordSpec& spec() const { return spec_; }

  // From the canonical object that json::read_record returns for spec(): the defaults, then
  // every key present.
  T from(const Json& canonical) const {
    T out = defaults_ ? defaults_() : T{};
    for (const auto& f : fields_)
      if (auto it = canonical.find(f.spec.key); it != canonical.end()) f.read(out, *it);
    return out;
  }

  // The text as one record by the strict rules; the error is the reader's message.
  Result<T> parse(std::string_view text) const {
    auto r = parse_record(text, spec_);
    if (!r) return fail(r.error());
    return from(*r);
  }

  // Every field, in list order, none as null.
  OrderedJson to_json(const T& value) const {
    OrderedJson o = OrderedJson::object();
    for (const auto& f : fields_) o[f.spec.key] = f.write(value);
    return o;
  }

 private:
  RecordSpec spec_;
  std::vector<Field<T>> fields_;
  T (*defaults_)();
};

}  // namespace kestrova::json
