# Run by CPack after the install into its staging directory: Debian wants
# manual pages compressed, with no name or date in them, while a plain
# cmake --install keeps the page as it is in docs/.
file(GLOB_RECURSE man_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
list(FILTER man_pages INCLUDE REGEX "/man/man1/[^/]+\\.1$")
if(NOT man_pages)
  message(FATAL_ERROR "no manual page under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(page IN LISTS man_pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${status}")
  endif()
endforeach()
