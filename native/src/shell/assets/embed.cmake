# trelvix_embed_assets(<target> ROOT <dir> FUNCTION <name> [DEPENDS <files>...])
#
# Compresses every file under <dir> at build time and adds to <target> the
# function `const trelvix::assets::Table& trelvix::assets::<name>()` over them.
# The blob is pulled in with .incbin, so large files never pass through the
# compiler. The depfile of the pack step names every file and folder it read:
# editing, adding or removing a file under <dir> repacks it on the next build.
function(trelvix_embed_assets target)
  cmake_parse_arguments(E "" "ROOT;FUNCTION" "DEPENDS" ${ARGN})
  if(NOT E_ROOT OR NOT E_FUNCTION)
    message(FATAL_ERROR "trelvix_embed_assets: ROOT and FUNCTION are required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION})
  add_custom_command(
    OUTPUT ${out}.bin ${out}.cpp
    COMMAND trelvix_asset_pack ${E_ROOT} ${out}.bin ${out}.cpp ${E_FUNCTION} ${out}.d
    DEPENDS trelvix_asset_pack ${E_DEPENDS}
    DEPFILE ${out}.d
    COMMENT "Packing the assets of ${E_ROOT}"
    VERBATIM)
  set_source_files_properties(${out}.cpp PROPERTIES OBJECT_DEPENDS ${out}.bin)
  target_sources(${target} PRIVATE ${out}.cpp)
  target_link_libraries(${target} PUBLIC trelvix_asset_table)
endfunction()
