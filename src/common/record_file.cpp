#include "common/record_file.hpp"

#include <string>

#include "platform/files.hpp"

namespace kestrova::json {

Status save_record_file(const std::filesystem::path& path, const OrderedJson& value, const SaveErrors& errors) {
  if (auto made = files::create_directories(path.parent_path()); !made)
    return fail(std::string(errors.create_folder) + made.error());
  if (auto written = files::write_file_atomic(path, to_pretty(value)); !written)
    return fail(std::string(errors.write) + written.error());
  return {};
}

}  // namespace kestrova::json
