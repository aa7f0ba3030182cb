#pragma once
// Saving a JSON file of the system's own: the one sequence every whole-file writer shares.
#include <filesystem>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrova::json {

// What the two failing steps put before the operating system's text.
struct SaveErrors {
  std::string_view create_folder;  // e.g. "failed to create preferences directory: "
  std::string_view write;          // e.g. "failed to save preferences: "
};

// Creates the file's folder with every missing parent, then writes the value pretty-printed to a
// temporary file in that folder and renames it over `path` (files::write_file_atomic), so a
// reader never meets a partly written file and a failed write leaves the old one as it was.
Status save_record_file(const std::filesystem::path& path, const OrderedJson& value, const SaveErrors& errors);

}  // namespace kestrova::json
