# Shared build settings: every target of ours links velomark_warnings.
option(VELOMARK_WERROR "Treat compiler warnings as errors (CI and development builds)" OFF)

add_library(velomark_warnings INTERFACE)
target_compile_options(velomark_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wpedantic -Woverloaded-virtual -Wnon-virtual-dtor -Wconversion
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

# velomark_label_tests(list labels...): gives the tests that a gtest_discover_tests call with
# TEST_LIST <list> found all the labels. Discovery splits a property value at its list
# separators, however escaped, so a test would keep only its first label; CTest reads this
# file after the discovered tests instead.
function(velomark_label_tests list)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${list}_labels.cmake")
  file(WRITE "${file}"
    "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# velomark_test(name SOURCES ... [DEPS ...] [LABELS ...]): one GoogleTest program,
# registered with CTest test by test so that CTest can run them in parallel.
function(velomark_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velomark_warnings ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  if(ARG_LABELS)
    velomark_label_tests(${name}_TESTS ${ARG_LABELS})
  endif()
endfunction()
