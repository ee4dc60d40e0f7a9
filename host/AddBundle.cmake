# velomark_add_bundle(name SOURCES ... DEPS ... [EXPORTS symbol ...] [OUTPUT_DIR dir]
#                     [IDENTIFIER id] [VERSION x.y.z])
#
# Builds <OUTPUT_DIR>/<name>.aaxplugin/ (OUTPUT_DIR defaults to the current binary folder):
#   Contents/x86_64-linux/<name>.so  the entry points, the description and SOURCES, linked
#                                     with DEPS; only the entry points (and EXPORTS) are
#                                     visible to the host
#   Contents/Resources/               the editor images of resources/img and resources/doc/
#                                     as Resources/doc/, copied at build time
#   Contents/Info.txt                 the bundle identifier and the version
# SOURCES must define the plug-in's MakePlug (host/PlugFactory.h), or DEPS must hold it.
include_guard(GLOBAL)

function(velomark_add_bundle name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;IDENTIFIER;VERSION" "SOURCES;DEPS;EXPORTS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT ARG_IDENTIFIER)
    set(ARG_IDENTIFIER com.Kelvarsoft.aax.Velomark)
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  set(bundle ${ARG_OUTPUT_DIR}/${name}.aaxplugin)
  set(host_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})

  add_library(${name} MODULE
    ${host_dir}/AAXEntryPoints.cpp
    ${host_dir}/AAXDescription.cpp
    ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velomark_warnings velomark_host ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/x86_64-linux)

  # Everything but the entry points stays inside the bundle, the static libraries' symbols
  # included, so two bundles (or a bundle and its host) never bind to each other's code.
  set(exports
    ACFRegisterPlugin ACFRegisterComponent ACFGetClassFactory ACFCanUnloadNow
    ACFStartup ACFShutdown ACFGetSDKVersion ${ARG_EXPORTS})
  set(map_text "{\n  global:\n")
  foreach(symbol IN LISTS exports)
    string(APPEND map_text "    ${symbol};\n")
  endforeach()
  string(APPEND map_text "  local:\n    *;\n};\n")
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  file(WRITE ${map} "${map_text}")
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${map}" "LINKER:--exclude-libs,ALL")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})

  # Resources, refreshed whenever an image or a document changes. Both folders are part of
  # every bundle: a missing one fails the configuration.
  file(GLOB images CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/img/*.png)
  set(docs ${VELOMARK_DOCS}) # resources/doc/ as configured (cmake/Docs.cmake)
  if(NOT images OR NOT docs)
    message(FATAL_ERROR "resources/img/ and resources/doc/ must hold the bundle's images and documents")
  endif()
  set(resources ${bundle}/Contents/Resources)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.resources.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${resources}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${images} ${resources}/
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELOMARK_DOC_DIR} ${resources}/doc
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${images} ${docs}
    COMMENT "Copying the resources of ${name}.aaxplugin"
    VERBATIM)
  add_custom_target(${name}_resources DEPENDS ${stamp})
  add_dependencies(${name} ${name}_resources)

  file(GENERATE OUTPUT ${bundle}/Contents/Info.txt
    CONTENT "CFBundleIdentifier=${ARG_IDENTIFIER}\nCFBundleName=${name}\nCFBundleShortVersionString=${ARG_VERSION}\n")
endfunction()
