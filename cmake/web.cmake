# The web edition: the same program built with Emscripten for a Web Worker.
#
#   emcmake cmake -S . -B build/web -DQUOBRANT_TESTS=OFF   (scripts/web does it)
#
# The layer's browser host lives in src/dos/web/: each file there takes the
# place of the POSIX seam's file of the same name in src/dos/unix/ (a new
# name is added), so the native build never sees it and the web build
# never sees what cannot work in a browser (a terminal, a forked child).

# Called before the layer's library is made, with the list of its sources.
function(quobrant_web_host_sources sources_var)
  file(GLOB web_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/dos/web/*.cpp)
  set(sources ${${sources_var}})
  foreach(web_source IN LISTS web_sources)
    get_filename_component(name ${web_source} NAME)
    list(FILTER sources EXCLUDE REGEX "/src/dos/unix/${name}$")
  endforeach()
  list(APPEND sources ${web_sources})
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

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
