#include "common/command_table.hpp"

namespace kestrova {

void CommandTable::add(CommandRow row) {
  std::string name = row.name;
  rows_.insert_or_assign(std::move(name), std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

namespace {
std::string invalid_args(const std::string& key, const std::string& cmd, const std::string& why) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
}

const char* expected_name(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Number: return "a number";
    case ArgType::Record: return "a record";
  }
  return "a value";
}
}  // namespace

Result<json::Json> read_command_args(const CommandRow& row, const json::Json& raw) {
  json::Json out = json::Json::object();
  for (const auto& a : row.args) {
    const json::Json* v = nullptr;
    if (raw.is_object()) {
      auto it = raw.find(a.key);
      if (it != raw.end()) v = &*it;
    }
    if (!v) return fail(invalid_args(a.key, row.name, "command " + row.name + " missing required key " + a.key));
    if (json::is_unreadable(*v)) return fail(invalid_args(a.key, row.name, json::unreadable_reason(*v)));
    bool ok = false;
    switch (a.type) {
      case ArgType::Text: ok = v->is_string(); break;
      case ArgType::Boolean: ok = v->is_boolean(); break;
      case ArgType::Number:
        if (v->is_number()) {
          out[a.key] = v->get<double>();
          continue;
        }
        break;
      case ArgType::Record: {
        auto r = json::read_record(*v, *a.record);
        if (!r) return fail(invalid_args(a.key, row.name, r.error()));
        out[a.key] = std::move(*r);
        continue;
      }
    }
    if (!ok)
      return fail(invalid_args(a.key, row.name, "invalid type: " + json::describe(*v) + ", expected " + expected_name(a.type)));
    out[a.key] = *v;
  }
  return out;
}

}  // namespace kestrova
