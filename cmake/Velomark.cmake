# Shared build settings: every target of ours links velomark_warnings.
option(VELOMARK_WERROR "Treat compiler warnings as errors (CI and development builds)" OFF)

add_library(velomark_warnings INTERFACE)
target_compile_options(velomark_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wpedantic -Woverloaded-virtual -Wnon-virtual-dtor
  # A target sets VELOMARK_NO_WCONVERSION while its conversion warnings are being fixed.
  $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELOMARK_NO_WCONVERSION>>>:-Wconversion>
  $<$<BOOL:${VELOMARK_WERROR}>:-Werror>)
# The repository root is the include root: #include "common/WDL_String.h"; generated headers
# (common/Version.h) come from the build tree's include root.
target_include_directories(velomark_warnings INTERFACE ${PROJECT_SOURCE_DIR}
                                                       ${PROJECT_BINARY_DIR}/include)

# velomark_library(name SOURCES ... [DEPS ...]): one static library per folder.
function(velomark_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC velomark_warnings ${ARG_DEPS})
endfunction()

# velomark_test(name SOURCES ... [DEPS ...] [LABELS ...]): one GoogleTest program,
# registered with CTest test by test so that CTest can run them in parallel.
function(velomark_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velomark_warnings ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  # Escaped, so that a list of labels stays one property value through test discovery.
  string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()
