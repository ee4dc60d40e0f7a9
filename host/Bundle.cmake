# The product's bundle, <build>/Velomark.aaxplugin/, from the plug-in class's library
# (velomark_core, which defines MakePlug). Included by the root CMakeLists.txt after the
# folders' libraries.
include(${CMAKE_CURRENT_LIST_DIR}/AddBundle.cmake)

velomark_add_bundle(Velomark
  DEPS velomark_core
  OUTPUT_DIR ${CMAKE_BINARY_DIR})
