# Turns text files into one C++ source: each file becomes a function that
# returns its text. Run at build time with
#   cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DENTRIES="name=path|name=path" -P embed_text.cmake
# The text is written as raw-string chunks well under the compilers' limits on
# one literal, and joined once at run time.
set(chunk_size 8000)
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
set(body "// Generated from the embedded scripts; do not edit.\n#include <string>\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n")
foreach(entry ${ENTRIES})
  string(REGEX MATCH "^([A-Za-z0-9_]+)=(.*)$" _ "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(READ "${path}" text HEX)
  # Work on hex so that no character of the text is taken as CMake syntax.
  string(LENGTH "${text}" hex_length)
  math(EXPR byte_length "${hex_length} / 2")
  string(APPEND body "\nstd::string_view ${name}() {\n  static const char* const chunks[] = {\n")
  set(offset 0)
  while(offset LESS hex_length)
    math(EXPR take "${chunk_size} * 2")
    string(SUBSTRING "${text}" ${offset} ${take} hex_chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex_chunk}")
    string(APPEND body "      \"${escaped}\",\n")
    math(EXPR offset "${offset} + ${take}")
  endwhile()
  string(APPEND body "  };\n  static const std::string text = [] {\n    std::string t;\n    t.reserve(${byte_length});\n    for (const char* c : chunks) t += c;\n    return t;\n  }();\n  return text;\n}\n")
endforeach()
string(APPEND body "\n} // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
