# Writes a C++ source holding every file under DIST_DIR as a byte array, and a
# table of them sorted by path for binary search. Run at build time:
#   cmake -DDIST_DIR=... -DOUTPUT=... -P embed_assets.cmake
# The output is written plainly each time: a copy-if-different would leave it
# older than its inputs and make the build run this step forever.

if(NOT IS_DIRECTORY "${DIST_DIR}")
  message(FATAL_ERROR "embed_assets: ${DIST_DIR} is not a directory; build the UI first (npm run build in ui/)")
endif()

file(GLOB_RECURSE asset_files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
list(SORT asset_files COMPARE STRING)
if(NOT asset_files)
  message(FATAL_ERROR "embed_assets: ${DIST_DIR} holds no files")
endif()

set(arrays "")
set(rows "")
set(index 0)
foreach(relative IN LISTS asset_files)
  file(READ "${DIST_DIR}/${relative}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    # A zero-length array is not valid C++; keep one byte and record size 0.
    set(bytes "0x00,")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  string(APPEND arrays "alignas(8) const unsigned char asset_${index}[] = {${bytes}};\n")
  string(APPEND rows "    {\"/${relative}\", asset_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}" "// Generated from the built UI; do not edit.
#include \"shell/assets/table.hpp\"

namespace drovane::shell::assets {
namespace {
${arrays}}  // namespace

const Entry table[] = {
${rows}};
const std::size_t table_size = ${index};

}  // namespace drovane::shell::assets
")
