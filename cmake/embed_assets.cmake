# Writes a C++ source holding every file under ASSET_DIR as a byte array, with the table of
# request paths that platform::embedded_assets() answers.
#   cmake -DASSET_DIR=dir -DOUTPUT=file.cpp -P embed_assets.cmake
file(GLOB_RECURSE files RELATIVE "${ASSET_DIR}" "${ASSET_DIR}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no page assets in ${ASSET_DIR}")
endif()
set(arrays "")
set(rows "")
set(i 0)
foreach(f IN LISTS files)
  if(NOT f MATCHES "^[A-Za-z0-9._/-]+$")
    message(FATAL_ERROR "asset name not servable: ${f}")
  endif()
  file(READ "${ASSET_DIR}/${f}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char asset_${i}[] = {${bytes}0};\n")
  string(APPEND rows "    {\"/${f}\", asset_${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from ${ASSET_DIR}; do not edit.
#include \"platform/assets.hpp\"

namespace kestrova::platform {
namespace {
${arrays}}  // namespace

std::span<const EmbeddedAsset> embedded_assets() {
  static const EmbeddedAsset table[] = {
${rows}  };
  return table;
}

}  // namespace kestrova::platform
")
file(WRITE "${OUTPUT}" "${text}")
