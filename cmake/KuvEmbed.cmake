# kuv_embed_table(<target> <dir> <name> [REQUIRE <file>]): a static library defining
# `kuv::<name>`, the table of every file under <dir> (empty when <dir> does not exist). With
# REQUIRE, building it fails while <dir>/<file> is missing, naming what builds it. The glob re-runs
# at each build, so added or removed files regenerate the table as well as changed ones. The
# generator is the target kuv-embed, or KUV_EMBED_TOOL (with KUV_EMBED_TOOL_DEPENDS) where it is
# built otherwise.

# Script mode, the REQUIRE check: cmake -DKUV_REQUIRED=<path> -DKUV_REQUIRED_HINT=<text> -P <this>.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${KUV_REQUIRED}")
    message(FATAL_ERROR "${KUV_REQUIRED} is missing: ${KUV_REQUIRED_HINT}")
  endif()
  return()
endif()

function(kuv_embed_table target dir name)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "REQUIRE" "")
  if(NOT KUV_EMBED_TOOL)
    set(KUV_EMBED_TOOL kuv-embed)
    set(KUV_EMBED_TOOL_DEPENDS kuv-embed)
  endif()
  set(check)
  if(arg_REQUIRE)
    set(check COMMAND "${CMAKE_COMMAND}" "-DKUV_REQUIRED=${dir}/${arg_REQUIRE}"
        "-DKUV_REQUIRED_HINT=build it first (cmake --build ${CMAKE_BINARY_DIR} --target web-dist)"
        -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(out_bin "${CMAKE_CURRENT_BINARY_DIR}/${target}.bin")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_bin}"
    ${check}
    COMMAND ${KUV_EMBED_TOOL} "${dir}" "${out_cpp}" "${out_bin}" ${name}
    DEPENDS ${KUV_EMBED_TOOL_DEPENDS} ${files}
    COMMENT "Compressing ${dir} into ${name}"
    VERBATIM)
  set_source_files_properties("${out_cpp}" PROPERTIES OBJECT_DEPENDS "${out_bin}")
  add_library(${target} STATIC "${out_cpp}")
  target_link_libraries(${target} PUBLIC kuv_shell)
endfunction()
