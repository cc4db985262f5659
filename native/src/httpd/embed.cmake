# Builds a file of the front-end folder into a library byte for byte, as a
# function returning std::string_view. A missing file gives an empty body.
# The step runs at every build and rewrites its output only when the bytes
# changed, so a file that appears or changes later is picked up.
if(CMAKE_SCRIPT_MODE_FILE)
  set(hex "")
  if(EXISTS "${IN}" AND NOT IS_DIRECTORY "${IN}")
    file(READ "${IN}" hex HEX)
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUT}.tmp"
    "// Generated from ${IN}; do not edit.\n"
    "#include <string_view>\n"
    "namespace trelvix::embedded {\n"
    "namespace {\n"
    "const unsigned char data[] = {${bytes}0x00};\n"
    "}\n"
    "std::string_view ${NAME}() { return {reinterpret_cast<const char*>(data), ${size}}; }\n"
    "}  // namespace trelvix::embedded\n")
  file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUT}.tmp")
  return()
endif()

include_guard(GLOBAL)

function(trelvix_embed target name file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${name}.cpp)
  add_custom_target(${target}_${name}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${name} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  add_dependencies(${target} ${target}_${name})
endfunction()
