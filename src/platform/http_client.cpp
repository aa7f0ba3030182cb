#include "platform/http_client.hpp"

namespace kestrova::platform {

std::string content_type_charset(std::string_view content_type) {
  std::string ct(content_type);
  for (char& c : ct)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t pos = 0;
  while ((pos = ct.find(';', pos)) != std::string::npos) {
    ++pos;
    std::size_t start = ct.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    if (ct.compare(start, 8, "charset=") != 0) continue;
    start += 8;
    std::size_t end = ct.find(';', start);
    std::string value = ct.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace kestrova::platform
