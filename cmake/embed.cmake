# tw_embed(<target> <symbol> <file>): links <file>'s bytes into <target> with .incbin and
# declares `std::string_view embedded_<symbol>()` in generated/embedded/<symbol>.h.
function(tw_embed target symbol file)
  set(asm ${TW_GENERATED}/embedded/${symbol}.S)
  set(header ${TW_GENERATED}/embedded/${symbol}.h)
  file(MAKE_DIRECTORY ${TW_GENERATED}/embedded)
  file(WRITE ${asm}.in
".section .rodata
.balign 16
.hidden tw_embed_${symbol}_begin
.hidden tw_embed_${symbol}_end
.global tw_embed_${symbol}_begin
.global tw_embed_${symbol}_end
tw_embed_${symbol}_begin:
.incbin \"${file}\"
tw_embed_${symbol}_end:
.byte 0
.section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  # The bytes are reached through a function, never as data from another module: a program
  # linked against the shared core would otherwise get a copy relocation of a zero-sized label.
  file(WRITE ${header}.in
"#pragma once
#include <string_view>
std::string_view embedded_${symbol}();
")
  configure_file(${header}.in ${header} COPYONLY)
  set(source ${TW_GENERATED}/embedded/${symbol}.cpp)
  file(WRITE ${source}.in
"#include \"embedded/${symbol}.h\"
extern \"C\" const char tw_embed_${symbol}_begin[];
extern \"C\" const char tw_embed_${symbol}_end[];
std::string_view embedded_${symbol}() {
  return {tw_embed_${symbol}_begin, static_cast<std::size_t>(tw_embed_${symbol}_end - tw_embed_${symbol}_begin)};
}
")
  configure_file(${source}.in ${source} COPYONLY)
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
