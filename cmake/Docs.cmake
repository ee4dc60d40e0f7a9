# The bundles' documents: resources/doc/ as the build sees it, in VELOMARK_DOC_DIR. A
# "NAME.in" is configured into NAME (@PROJECT_VERSION@ and the like), any other file copied.
set(VELOMARK_DOC_DIR ${PROJECT_BINARY_DIR}/doc)
set(VELOMARK_DOCS)
file(GLOB_RECURSE velomark_doc_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/resources/doc
  ${PROJECT_SOURCE_DIR}/resources/doc/*)
foreach(source ${velomark_doc_sources})
  string(REGEX REPLACE "\\.in$" "" target ${source})
  if(target STREQUAL source)
    configure_file(${PROJECT_SOURCE_DIR}/resources/doc/${source} ${VELOMARK_DOC_DIR}/${target}
      COPYONLY)
  else()
    configure_file(${PROJECT_SOURCE_DIR}/resources/doc/${source} ${VELOMARK_DOC_DIR}/${target}
      @ONLY)
  endif()
  list(APPEND VELOMARK_DOCS ${VELOMARK_DOC_DIR}/${target})
endforeach()
