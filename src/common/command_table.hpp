#pragma once
// The table of named commands the page may call: argument reading, where each body runs.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrova {

enum class Runs {
  Main,  // runs to its end on the main thread inside the call
  Task,  // runs as a task on the async runtime; answers when the task ends
  // Runs off the main thread, one such command at a time in call order (Runtime::spawn_serial),
  // and answers when it ends: for bodies that may wait on the user, as the credential store does
  // while it asks for the keyring to be unlocked.
  Serial,
};

enum class ArgType { Text, Boolean, Number, Record };

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Text;
  const json::RecordSpec* record = nullptr;  // for ArgType::Record
};

// The body gets the arguments already read: an object with each declared key, records in their
// canonical form, numbers as floating point.
using CommandBody = std::function<Result<json::OrderedJson>(const json::Json& args)>;

struct CommandRow {
  std::string name;
  Runs runs = Runs::Main;
  std::vector<ArgSpec> args;
  CommandBody body;
};

class CommandTable {
 public:
  void add(CommandRow row);
  const CommandRow* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandRow, std::less<>> rows_;
};

// Reads the declared arguments in order; the first failing one gives the invalid-args text.
Result<json::Json> read_command_args(const CommandRow& row, const json::Json& raw);

// Result helpers for bodies.
inline Result<json::OrderedJson> null_result() { return json::OrderedJson(nullptr); }
// JSON null for success, else the error text.
inline Result<json::OrderedJson> status_result(const Status& s) {
  if (!s) return fail(s.error());
  return null_result();
}

template <class T, class F>
Result<json::OrderedJson> map_result(const Result<T>& r, F to) {
  if (!r) return fail(r.error());
  return to(*r);
}

}  // namespace kestrova
