# The shell's updater: manifest check, signed download, install, relaunch.

set(DROVANE_UPDATE_ENDPOINT "https://updates.drovane.app/capture/latest.json"
    CACHE STRING "HTTPS address of the update manifest")
# base64 of the whole minisign public-key file; its secret key is kept off this repository.
set(DROVANE_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0Y1QzczREU1NTY2OUZBNQpSV1NsbjJaVjNuTmN6OTNieklYWHFRWW0vam1xNjFQWHFYdTVKeS9jQkJJVlo0d09LZGtyUmp4YQo="
    CACHE STRING "minisign public key that update packages must be signed with")

if(NOT DROVANE_UPDATE_ENDPOINT MATCHES "^https://")
  message(FATAL_ERROR "DROVANE_UPDATE_ENDPOINT must be an https:// address")
endif()

file(GLOB DROVANE_UPDATER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/updater/*.cpp)
add_library(drovane_updater STATIC ${DROVANE_UPDATER_SOURCES})
target_link_libraries(drovane_updater PUBLIC drovane_core)
target_precompile_headers(drovane_updater REUSE_FROM drovane_core)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/shell/updater/updater.cpp PROPERTIES
  COMPILE_DEFINITIONS "DROVANE_UPDATE_ENDPOINT=\"${DROVANE_UPDATE_ENDPOINT}\";DROVANE_UPDATE_PUBKEY=\"${DROVANE_UPDATE_PUBKEY}\"")
