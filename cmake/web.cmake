# The web edition: the same program built with Emscripten for a Web Worker.
#
#   emcmake cmake -S . -B build/web -DQUOBRANT_TESTS=OFF   (scripts/web does it)
#
# The layer's browser host is src/dos/web/ over part of src/dos/unix/; the
# top CMakeLists.txt chooses which part, beside the native build's choice.

# Called once the program's target exists: quobrant.js and quobrant.wasm, a
# module that the page's worker makes afresh for every run.
function(quobrant_web_program target)
  set(host_time ${CMAKE_SOURCE_DIR}/src/dos/web/host_time.js)
  target_link_options(${target} PRIVATE
    -sMODULARIZE=1
    -sEXPORT_NAME=createQuobrant
    -sENVIRONMENT=worker
    -sINVOKE_RUN=0
    -sEXIT_RUNTIME=1
    -sALLOW_MEMORY_GROWTH=1
    -sFORCE_FILESYSTEM=1
    -sEXPORTED_RUNTIME_METHODS=callMain,ccall,FS,MEMFS,WORKERFS
    -sEXPORTED_FUNCTIONS=_main,_quobrant_web_copy_out,_quobrant_web_survey_image,_quobrant_web_survey_map
    -lworkerfs.js
    --js-library=${host_time})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${host_time})
  set_target_properties(${target} PROPERTIES SUFFIX ".js")
endfunction()
