# add_cli_cases(PREFIX DIR): one ctest test PREFIX/<case> for every folder
# under DIR that holds a cmd file. The folders are globbed when the build is
# configured and again at every build, so a new case needs no CMake edit.
set(CLI_RUN_CASE ${CMAKE_CURRENT_LIST_DIR}/run-case)

function(add_cli_cases prefix dir)
  file(GLOB_RECURSE case_cmds CONFIGURE_DEPENDS ${dir}/cmd)
  set(binaries "")
  if(TARGET quobrant)
    list(APPEND binaries "QUOBRANT=$<TARGET_FILE:quobrant>")
  endif()
  if(TARGET quobrant-mkset)
    list(APPEND binaries "MKSET=$<TARGET_FILE:quobrant-mkset>")
  endif()
  if(TARGET quobrant-mkflux)
    list(APPEND binaries "MKFLUX=$<TARGET_FILE:quobrant-mkflux>")
  endif()
  foreach(cmd IN LISTS case_cmds)
    get_filename_component(case_dir ${cmd} DIRECTORY)
    file(RELATIVE_PATH case_name ${dir} ${case_dir})
    add_test(NAME ${prefix}/${case_name} COMMAND bash ${CLI_RUN_CASE} ${case_dir})
    set_tests_properties(${prefix}/${case_name} PROPERTIES ENVIRONMENT "${binaries}" TIMEOUT 150 LABELS cli)
  endforeach()
endfunction()
