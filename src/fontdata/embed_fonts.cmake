# Writes one C++ source that compiles font files into the program as
# read-only data, each listed with the family key it is filed under, the 3D
# font store's key and style, and whether the 2D font library offers it. Run
# at build time:
#   cmake -DOUTPUT=<file.cpp> "-DENTRIES=family=key=style=0|1=path|…" -P embed_fonts.cmake
# The assembler includes each file's bytes as they are (.incbin); the file's
# hash is written beside it so a changed font changes the source, and compiler
# caches cannot hand back stale bytes.
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
set(body "// Generated from the embedded font files; do not edit.\n#include \"fontdata/embedded_fonts.h\"\n\n")
set(table "")
set(index 0)
foreach(entry ${ENTRIES})
  string(REGEX MATCH "^([^=]+)=([^=]+)=([^=]+)=([01])=(.*)$" _ "${entry}")
  set(family "${CMAKE_MATCH_1}")
  set(key "${CMAKE_MATCH_2}")
  set(style "${CMAKE_MATCH_3}")
  if(CMAKE_MATCH_4)
    set(in_library true)
  else()
    set(in_library false)
  endif()
  set(path "${CMAKE_MATCH_5}")
  file(SHA256 "${path}" digest)
  get_filename_component(name "${path}" NAME)
  set(symbol "tarn_embedded_font_${index}")
  string(APPEND body "// ${name} sha256 ${digest}\n")
  string(APPEND body "asm(\".section .rodata\\n.balign 16\\n.global ${symbol}\\n.hidden ${symbol}\\n${symbol}:\\n.incbin \\\"${path}\\\"\\n.global ${symbol}_end\\n.hidden ${symbol}_end\\n${symbol}_end:\\n.previous\\n\");\n")
  string(APPEND body "extern \"C\" const unsigned char ${symbol}[];\nextern \"C\" const unsigned char ${symbol}_end[];\n\n")
  string(APPEND table "      {\"${family}\", \"${name}\", \"${key}\", \"${style}\", ${in_library}, ${symbol}, static_cast<std::size_t>(${symbol}_end - ${symbol})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "namespace tarn::render {\n\nstd::span<const EmbeddedFont> embeddedFonts() {\n  static const EmbeddedFont fonts[] = {\n${table}  };\n  return fonts;\n}\n\n} // namespace tarn::render\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
