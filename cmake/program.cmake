# The program: the back end, the embedded UI, the headless server and the window.

find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

set(DROVANE_UI_DIST "${CMAKE_CURRENT_SOURCE_DIR}/ui/dist" CACHE PATH "The built UI to embed")

# One byte array per built file and a sorted table, regenerated whenever the UI is rebuilt.
file(GLOB_RECURSE DROVANE_UI_FILES CONFIGURE_DEPENDS "${DROVANE_UI_DIST}/*")
set(DROVANE_ASSETS_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/ui_assets.cpp")
add_custom_command(
  OUTPUT ${DROVANE_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${DROVANE_UI_DIST} -DOUTPUT=${DROVANE_ASSETS_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${DROVANE_UI_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the UI from ${DROVANE_UI_DIST}"
  VERBATIM)

# GUI-free: the embedded UI and the headless server.
add_library(drovane_assets STATIC src/shell/assets/assets.cpp ${DROVANE_ASSETS_SOURCE})
target_include_directories(drovane_assets PUBLIC src)

file(GLOB DROVANE_WEB_SOURCES CONFIGURE_DEPENDS src/shell/web/*.cpp)
add_library(drovane_web STATIC ${DROVANE_WEB_SOURCES})
target_link_libraries(drovane_web PUBLIC drovane_core drovane_assets drovane_updater)
target_precompile_headers(drovane_web REUSE_FROM drovane_core)

file(GLOB DROVANE_GTK_SOURCES CONFIGURE_DEPENDS src/shell/gtk/*.cpp)
add_library(drovane_gtk STATIC ${DROVANE_GTK_SOURCES})
target_link_libraries(drovane_gtk PUBLIC drovane_core drovane_assets drovane_updater PRIVATE PkgConfig::WEBKIT)
# WebKit's flags (-pthread) differ from the core's precompiled header, and these files need little of it.
set_target_properties(drovane_gtk PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)

add_executable(drovane-capture src/main.cpp)
target_link_libraries(drovane-capture PRIVATE drovane_web drovane_gtk drovane_updater)
target_precompile_headers(drovane-capture REUSE_FROM drovane_core)

# Tests of the shells' GUI-free parts.
if(DROVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB DROVANE_SHELL_TEST_SOURCES CONFIGURE_DEPENDS tests/shell/*.cpp)
  foreach(test_source ${DROVANE_SHELL_TEST_SOURCES})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source})
    target_link_libraries(${test_name} PRIVATE drovane_web GTest::gtest GTest::gtest_main)
    target_precompile_headers(${test_name} REUSE_FROM drovane_core)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endforeach()
endif()
