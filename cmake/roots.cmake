# The built-in upstream trust anchors: Mozilla's public root set, taken from
# Debian's ca-certificates data at build time and compiled into drovane_core.
# The program never reads the operating system's store at run time.
#
# Included from CMakeLists.txt it adds the generating step; run with
# `cmake -DROOTS_DIR=... -DOUTPUT=... -P roots.cmake` it writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB root_files "${ROOTS_DIR}/*.crt")
  list(SORT root_files)
  set(entries "")
  foreach(root_file IN LISTS root_files)
    get_filename_component(root_name "${root_file}" NAME)
    file(READ "${root_file}" root_pem)
    string(APPEND entries "    // ${root_name}\n    R\"PEM(${root_pem})PEM\",\n")
  endforeach()
  file(WRITE "${OUTPUT}"
    "// Generated from ${ROOTS_DIR} by cmake/roots.cmake; do not edit.\n"
    "#include <cstddef>\n#include <string_view>\n\n"
    "namespace drovane::cert::generated {\n\n"
    "extern const std::string_view builtin_roots[] = {\n${entries}};\n\n"
    "extern const std::size_t builtin_root_total = sizeof(builtin_roots) / sizeof(builtin_roots[0]);\n\n"
    "}  // namespace drovane::cert::generated\n")
else()
  set(DROVANE_ROOTS_DIR /usr/share/ca-certificates/mozilla)
  file(GLOB DROVANE_ROOT_FILES CONFIGURE_DEPENDS ${DROVANE_ROOTS_DIR}/*.crt)
  if(NOT DROVANE_ROOT_FILES)
    message(FATAL_ERROR "No public roots in ${DROVANE_ROOTS_DIR}: install the ca-certificates package")
  endif()
  set(DROVANE_ROOTS_SOURCE ${CMAKE_BINARY_DIR}/generated/builtin_roots.cpp)
  add_custom_command(
    OUTPUT ${DROVANE_ROOTS_SOURCE}
    COMMAND ${CMAKE_COMMAND} -DROOTS_DIR=${DROVANE_ROOTS_DIR} -DOUTPUT=${DROVANE_ROOTS_SOURCE}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${DROVANE_ROOT_FILES} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Generating the built-in public roots"
    VERBATIM)
  target_sources(drovane_core PRIVATE ${DROVANE_ROOTS_SOURCE})
endif()
