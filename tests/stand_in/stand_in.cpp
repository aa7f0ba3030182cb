// kestrova_stand_in: a local stand-in of the provider's OpenAI-compatible chat completions API
// (speech recognition with qwen3-asr-flash, chat with qwen-plus / qwen-flash) and of the release
// manifest download, for integration and end-to-end tests.
//
//   kestrova_stand_in [--listen HOST:PORT] [--key KEY]... [--log FILE] [--ready-file FILE]
//                     [--cert PEM --cert-key PEM] [--asr-text TEXT] [--dump-wav DIR]
//
// --listen defaults to 127.0.0.77:18651; port 0 picks a free port. --ready-file receives the
// origin ("http://HOST:PORT") once the server listens. Without --key the accepted key is
// "sk-kestrova-test". --log appends one JSON line per request. --dump-wav keeps every valid
// recognition WAV as DIR/asr-N.wav (named in the entry's "audio" as "dump_file").
//
// Recognition requests are held to the provider's limits: a data URL over 10,485,760 bytes or
// audio over 300 s is refused with HTTP 400 and the provider's error envelope. The entry's "audio"
// gives "data_url_bytes" and, whenever the WAV can be read (refused or not), "duration_ms".
//
// Each log entry has "received_at", the wall time (Unix seconds) when the whole request had
// arrived; in GET /__control/requests the entry also gets "replied_at" once its reply is ready to
// go out (after any "delay_ms"), so that measurements can leave the stand-in's own time out.
//
// Control endpoints (same server):
//   POST /__control/script    a step object or an array of steps, queued for the next requests
//   POST /__control/reset     drops queued steps and the request log
//   GET  /__control/requests  the request log as a JSON array
// A step applies to the next request of its "method" ("POST", the default, or "GET"):
//   "status"        reply with this status without checking the request (for errors: with the
//                   provider's error envelope built from "error_code", "error_message", "error_type")
//   "body" / "body_base64"  reply with exactly this body (status 200 unless "status" is given)
//   "text"          the transcript or chat content of a success reply
//   "usage"         the "usage" object of a success reply
//   "content_type"  the reply's Content-Type
//   "delay_ms"      wait before the response head
//   "body_delay_ms" wait after the response head, before the body
//   "truncate"      announce the whole body but send only its first half, then close
//   "pad_to_bytes"  pad the body with spaces to this many bytes
// A GET with no step queued answers 404.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The provider's limits for one recognition request.
constexpr std::size_t MAX_DATA_URL_BYTES = 10'485'760;
constexpr std::uint64_t MAX_AUDIO_MS = 300'000;
constexpr std::string_view WAV_PREFIX = "data:audio/wav;base64,";

struct Options {
  std::string host = "127.0.0.77";
  int port = 18651;
  std::set<std::string> keys;
  std::string log_file;
  std::string ready_file;
  std::string cert, cert_key;
  std::string asr_text = "今天天气很好";
  std::string dump_wav;
};

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

class State {
 public:
  explicit State(std::string log_file) : log_file_(std::move(log_file)) {}

  void queue(const Json& step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(step);
  }
  std::optional<Json> take(std::string_view method) {
    std::lock_guard lock(mutex_);
    for (auto it = steps_.begin(); it != steps_.end(); ++it) {
      if (it->value("method", std::string("POST")) == method) {
        Json step = *it;
        steps_.erase(it);
        return step;
      }
    }
    return std::nullopt;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    steps_.clear();
    requests_ = Json::array();
  }
  // Returns the entry's index for `stamp`.
  std::size_t record(const Json& entry) {
    std::lock_guard lock(mutex_);
    requests_.push_back(entry);
    if (!log_file_.empty()) {
      std::ofstream out(log_file_, std::ios::app | std::ios::binary);
      out << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }
    return requests_.size() - 1;
  }
  // Adds a field to an entry already recorded (a reset in between drops it).
  void stamp(std::size_t index, std::string_view field, double value) {
    std::lock_guard lock(mutex_);
    if (index < requests_.size()) requests_[index][field] = value;
  }
  std::string requests() const {
    std::lock_guard lock(mutex_);
    return requests_.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Json> steps_;
  Json requests_ = Json::array();
  std::string log_file_;
};

std::string random_id() {
  static std::atomic<unsigned> counter{0};
  return "standin-" + std::to_string(++counter);
}

Json error_envelope(std::string_view message, std::string_view type, std::string_view code) {
  Json e = Json::object();
  e["error"] = {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}};
  e["request_id"] = random_id();
  return e;
}

std::optional<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = in[i + j];
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[j] = value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Checks a RIFF/WAVE file of 16 kHz mono 16-bit PCM; fills `info` (with the duration by the file's
// own byte rate, also for other formats); an error text when it is not one.
std::optional<std::string> check_wav(const std::string& wav, Json& info) {
  info["wav_bytes"] = wav.size();
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return "not a RIFF/WAVE file";
  if (le(wav, 4, 4) + 8 != wav.size()) return "RIFF size does not match the file";
  std::size_t at = 12;
  bool have_fmt = false;
  std::uint32_t byte_rate = 0;
  std::optional<std::string> format_problem;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    const std::uint32_t size = le(wav, at + 4, 4);
    const std::size_t body = at + 8;
    if (body + size > wav.size()) return "chunk " + id + " runs past the end";
    if (id == "fmt ") {
      if (size < 16) return "fmt chunk too short";
      have_fmt = true;
      info["format"] = le(wav, body, 2);
      info["channels"] = le(wav, body + 2, 2);
      info["sample_rate"] = le(wav, body + 4, 4);
      info["bits_per_sample"] = le(wav, body + 14, 2);
      byte_rate = le(wav, body + 8, 4);
      if (info["format"] != 1 || info["channels"] != 1 || info["sample_rate"] != 16000 || info["bits_per_sample"] != 16)
        format_problem = "audio is not 16 kHz mono 16-bit PCM";
      else if (byte_rate != 32000 || le(wav, body + 12, 2) != 2)
        format_problem = "fmt byte rate or block align is wrong";
    } else if (id == "data") {
      if (!have_fmt) return "data chunk before fmt chunk";
      info["data_bytes"] = size;
      if (!format_problem) info["samples"] = size / 2;
      if (byte_rate > 0) info["duration_ms"] = std::uint64_t{size} * 1000 / byte_rate;
      return format_problem;
    }
    at = body + size + (size & 1);
  }
  return "no data chunk";
}

std::string_view bearer_key(std::string_view authorization) {
  constexpr std::string_view prefix = "Bearer ";
  return authorization.starts_with(prefix) ? authorization.substr(prefix.size()) : std::string_view{};
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// Sends `reply` shaped by the step's timing and damage options.
void send(httplib::Response& res, Reply reply, const Json& step) {
  if (step.contains("content_type")) reply.content_type = step["content_type"].get<std::string>();
  if (step.contains("pad_to_bytes")) {
    const std::size_t want = step["pad_to_bytes"].get<std::size_t>();
    if (reply.body.size() < want) reply.body.append(want - reply.body.size(), ' ');
  }
  if (auto d = step.value("delay_ms", 0); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
  res.status = reply.status;
  const int body_delay = step.value("body_delay_ms", 0);
  const bool truncate = step.value("truncate", false);
  if (body_delay <= 0 && !truncate) {
    res.set_content(reply.body, reply.content_type.c_str());
    return;
  }
  auto body = std::make_shared<std::string>(std::move(reply.body));
  res.set_content_provider(
      body->size(), reply.content_type.c_str(),
      [body, body_delay, truncate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0 && body_delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(body_delay));
        if (truncate) {
          sink.write(body->data(), body->size() / 2);
          return false;  // the connection closes before the announced length
        }
        sink.write(body->data() + offset, body->size() - offset);
        return true;
      });
}

Reply json_reply(int status, const Json& body) { return {status, body.dump(-1, ' ', false, Json::error_handler_t::replace)}; }

// A scripted reply that replaces the service's own answer, if the step asks for one.
std::optional<Reply> forced_reply(const Json& step) {
  if (step.contains("body")) return Reply{step.value("status", 200), step["body"].get<std::string>()};
  if (step.contains("body_base64")) {
    auto raw = base64_decode(step["body_base64"].get<std::string>());
    return Reply{step.value("status", 200), raw.value_or("")};
  }
  if (step.contains("status") && step["status"] != 200) {
    const int status = step["status"];
    std::string code = step.value("error_code", std::string(status == 429 ? "limit_requests" : "internal_error"));
    std::string type = step.value("error_type", std::string(status == 429 ? "limit_requests" : "invalid_request_error"));
    std::string message = step.value(
        "error_message",
        std::string(status == 429 ? "Requests rate limit exceeded, please try again later." : "Scripted failure."));
    return json_reply(status, error_envelope(message, type, code));
  }
  return std::nullopt;
}

Json success_reply(std::string_view model, std::string_view content, Json usage, bool audio) {
  Json message = {{"role", "assistant"}, {"content", content}};
  if (audio) message["annotations"] = Json::array({{{"type", "audio_info"}, {"language", "zh"}, {"emotion", "neutral"}}});
  Json reply = Json::object();
  reply["choices"] = Json::array({{{"finish_reason", "stop"}, {"index", 0}, {"message", message}, {"logprobs", nullptr}}});
  reply["object"] = "chat.completion";
  reply["usage"] = std::move(usage);
  reply["created"] = static_cast<long long>(std::time(nullptr));
  reply["system_fingerprint"] = nullptr;
  reply["model"] = model;
  reply["id"] = "chatcmpl-" + random_id();
  return reply;
}

// The recognition or chat answer of a request that passed the key check.
Reply answer_chat(const Json& body, const Json& step, const Options& options, Json& entry) {
  if (!body.is_object() || !body.contains("model") || !body["model"].is_string())
    return json_reply(400, error_envelope("Model not specified.", "invalid_request_error", "invalid_parameter_error"));
  const std::string model = body["model"];
  entry["model"] = model;
  if (body.contains("stream")) entry["stream"] = body["stream"];
  if (body.contains("temperature")) entry["temperature"] = body["temperature"];
  if (body.contains("max_tokens")) entry["max_tokens"] = body["max_tokens"];
  const Json& messages = body.contains("messages") ? body["messages"] : Json();
  if (!messages.is_array() || messages.empty())
    return json_reply(400, error_envelope("messages must be a non-empty array", "invalid_request_error",
                                          "invalid_parameter_error"));

  if (model == "qwen3-asr-flash") {
    entry["kind"] = "asr";
    if (body.contains("asr_options")) entry["asr_options"] = body["asr_options"];
    const Json* data = nullptr;
    try {
      const Json& part = messages.at(0).at("content").at(0);
      if (part.at("type") == "input_audio") data = &part.at("input_audio").at("data");
    } catch (const std::exception&) {
    }
    if (!data || !data->is_string())
      return json_reply(400, error_envelope("The input audio is missing.", "invalid_request_error",
                                            "invalid_parameter_error"));
    const std::string& url = data->get_ref<const std::string&>();
    // The audio is read even when it is refused, so that the log keeps every request's duration.
    Json audio = {{"data_url_bytes", url.size()}};
    std::optional<std::string> wav;
    std::optional<std::string> problem;
    if (url.starts_with(WAV_PREFIX)) wav = base64_decode(std::string_view(url).substr(WAV_PREFIX.size()));
    if (wav) {
      problem = check_wav(*wav, audio);
      audio["valid_wav"] = !problem;
      if (problem) audio["error"] = *problem;
    } else if (url.starts_with(WAV_PREFIX)) {
      audio["error"] = "invalid base64";
    }
    entry["audio"] = audio;
    if (url.size() > MAX_DATA_URL_BYTES)
      return json_reply(400, error_envelope("Exceeded limit on max bytes per data-uri item : 10485760",
                                            "invalid_request_error", "invalid_parameter_error"));
    if (!url.starts_with(WAV_PREFIX))
      return json_reply(400, error_envelope("The audio data URL must be data:audio/wav;base64,...",
                                            "invalid_request_error", "invalid_parameter_error"));
    if (!wav)
      return json_reply(400, error_envelope("The audio data is not valid base64.", "invalid_request_error",
                                            "invalid_parameter_error"));
    if (audio.value("duration_ms", std::uint64_t{0}) > MAX_AUDIO_MS)
      return json_reply(400, error_envelope("The audio is longer than the limit of 300 seconds.",
                                            "invalid_request_error", "invalid_parameter_error"));
    if (!problem && !options.dump_wav.empty()) {
      static std::atomic<unsigned> dumped{0};
      std::filesystem::create_directories(options.dump_wav);
      const auto file = std::filesystem::path(options.dump_wav) / ("asr-" + std::to_string(++dumped) + ".wav");
      std::ofstream(file, std::ios::binary).write(wav->data(), static_cast<std::streamsize>(wav->size()));
      audio["dump_file"] = file.string();
    }
    entry["audio"] = audio;
    if (problem)
      return json_reply(400, error_envelope("The audio is not a valid WAV file: " + *problem, "invalid_request_error",
                                            "invalid_parameter_error"));
    const std::string text = step.value("text", options.asr_text);
    const double seconds = audio.value("duration_ms", 0) / 1000.0;
    Json usage = step.contains("usage") ? step["usage"]
                                        : Json{{"prompt_tokens", 10 + audio.value("duration_ms", 0) / 40},
                                               {"completion_tokens", code_points(text)},
                                               {"total_tokens", 10 + audio.value("duration_ms", 0) / 40 + code_points(text)},
                                               {"seconds", seconds}};
    return json_reply(200, success_reply(model, text, usage, true));
  }

  if (model == "qwen-plus" || model == "qwen-flash") {
    entry["kind"] = "chat";
    entry["messages"] = messages;
    std::string content = "pong";
    // By default the polish "edits" the transcript into itself.
    for (const auto& m : messages) {
      if (!m.is_object() || m.value("role", "") != "user" || !m.contains("content") || !m["content"].is_string()) continue;
      const std::string& c = m["content"].get_ref<const std::string&>();
      const auto open = c.find("<raw_transcript>\n");
      const auto close = c.rfind("\n</raw_transcript>");
      if (open != std::string::npos && close != std::string::npos && close >= open + 17)
        content = c.substr(open + 17, close - open - 17);
    }
    if (step.contains("text")) content = step["text"];
    std::size_t prompt = 0;
    for (const auto& m : messages)
      if (m.is_object() && m.contains("content") && m["content"].is_string()) prompt += code_points(m["content"].get<std::string>());
    Json usage = step.contains("usage") ? step["usage"]
                                        : Json{{"prompt_tokens", prompt},
                                               {"completion_tokens", code_points(content)},
                                               {"total_tokens", prompt + code_points(content)}};
    return json_reply(200, success_reply(model, content, usage, false));
  }

  entry["kind"] = "other";
  return json_reply(404, error_envelope("The model `" + model + "` does not exist or you do not have access to it.",
                                        "invalid_request_error", "model_not_found"));
}

bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v = next();
    if (!v) {
      std::cerr << "missing value for " << a << "\n";
      return false;
    }
    if (a == "--listen") {
      const auto colon = v->rfind(':');
      if (colon == std::string::npos) return false;
      o.host = v->substr(0, colon);
      o.port = std::stoi(v->substr(colon + 1));
    } else if (a == "--key") {
      o.keys.insert(*v);
    } else if (a == "--log") {
      o.log_file = *v;
    } else if (a == "--ready-file") {
      o.ready_file = *v;
    } else if (a == "--cert") {
      o.cert = *v;
    } else if (a == "--cert-key") {
      o.cert_key = *v;
    } else if (a == "--asr-text") {
      o.asr_text = *v;
    } else if (a == "--dump-wav") {
      o.dump_wav = *v;
    } else {
      std::cerr << "unknown option " << a << "\n";
      return false;
    }
  }
  if (o.keys.empty()) o.keys.insert("sk-kestrova-test");
  return o.cert.empty() == o.cert_key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_args(argc, argv, options)) {
    std::cerr << "usage: kestrova_stand_in [--listen HOST:PORT] [--key KEY]... [--log FILE] [--ready-file FILE] "
                 "[--cert PEM --cert-key PEM] [--asr-text TEXT] [--dump-wav DIR]\n";
    return 2;
  }
  const bool tls = !options.cert.empty();
  std::unique_ptr<httplib::Server> server =
      tls ? std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.cert_key.c_str())
          : std::make_unique<httplib::Server>();
  if (!server->is_valid()) {
    std::cerr << "cannot load the certificate or its key\n";
    return 1;
  }
  State state(options.log_file);

  server->Post("/__control/script", [&](const httplib::Request& req, httplib::Response& res) {
    Json steps = Json::parse(req.body, nullptr, false);
    if (steps.is_discarded() || !(steps.is_object() || steps.is_array())) {
      res.status = 400;
      res.set_content(R"({"error":"a step object or an array of steps"})", "application/json");
      return;
    }
    if (steps.is_object()) steps = Json::array({steps});
    for (const auto& s : steps) state.queue(s);
    res.set_content(Json{{"queued", steps.size()}}.dump(), "application/json");
  });
  server->Post("/__control/reset", [&](const httplib::Request&, httplib::Response& res) {
    state.reset();
    res.set_content("{}", "application/json");
  });
  server->Get("/__control/requests", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(state.requests(), "application/json");
  });

  server->Post(R"(.*/chat/completions)", [&](const httplib::Request& req, httplib::Response& res) {
    const double received_at = wall_seconds();
    const Json step = state.take("POST").value_or(Json::object());
    Json entry = {{"method", "POST"}, {"path", req.path}, {"received_at", received_at}};
    const std::string authorization = req.get_header_value("Authorization");
    entry["authorization"] = authorization;
    entry["content_type"] = req.get_header_value("Content-Type");
    entry["body_bytes"] = req.body.size();
    Reply reply;
    if (auto forced = forced_reply(step)) {
      reply = std::move(*forced);
    } else if (!options.keys.contains(std::string(bearer_key(authorization)))) {
      reply = json_reply(401, error_envelope("Incorrect API key provided. For details, see the provider's error code "
                                             "documentation.",
                                             "invalid_request_error", "invalid_api_key"));
    } else {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded())
        reply = json_reply(400, error_envelope("The request body is not valid JSON.", "invalid_request_error",
                                               "invalid_parameter_error"));
      else
        reply = answer_chat(body, step, options, entry);
      if (req.body.size() <= 65536) entry["body"] = req.body;
    }
    entry["status"] = reply.status;
    Json parsed = Json::parse(reply.body, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("error") && parsed["error"].is_object())
      entry["error_code"] = parsed["error"].value("code", Json());
    const std::size_t index = state.record(entry);
    send(res, std::move(reply), step);
    state.stamp(index, "replied_at", wall_seconds());
  });

  server->Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    Json entry = {{"method", "GET"}, {"path", req.path}, {"kind", "get"}, {"received_at", wall_seconds()}};
    entry["headers"] = Json::object();
    for (const auto& [name, value] : req.headers) entry["headers"][name] = value;
    auto step = state.take("GET");
    Reply reply{404, R"({"error":"not found"})"};
    if (step) reply = forced_reply(*step).value_or(Reply{200, step->value("text", std::string())});
    entry["status"] = reply.status;
    const std::size_t index = state.record(entry);
    send(res, std::move(reply), step.value_or(Json::object()));
    state.stamp(index, "replied_at", wall_seconds());
  });

  // Address reuse only, not port sharing: a second stand-in on a taken port must fail, not
  // quietly split the requests with the first.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host.c_str());
    if (port <= 0) {
      std::cerr << "cannot listen on " << options.host << "\n";
      return 1;
    }
  } else if (!server->bind_to_port(options.host.c_str(), port)) {
    std::cerr << "cannot listen on " << options.host << ":" << port << "\n";
    return 1;
  }
  const std::string origin = std::string(tls ? "https://" : "http://") + options.host + ":" + std::to_string(port);
  if (!options.ready_file.empty()) {
    const std::string tmp = options.ready_file + ".tmp";
    { std::ofstream(tmp) << origin << "\n"; }
    std::filesystem::rename(tmp, options.ready_file);
  }
  std::cout << origin << std::endl;
  return server->listen_after_bind() ? 0 : 1;
}
