# Configures a small tree on cmake/tarn.cmake: library "high" depends on
# "low". As written, with high reaching low by every include form, it must
# configure; with low reaching up to high once in each form (quoted, angle,
# "../", inside a .inc), configuring must fail naming each planted file.
# cmake -DTARN_ROOT=<project> -DWORK=<scratch folder> [-DGENERATOR=<generator>]
#       -P include_check.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${WORK})

function(put path text)
  file(WRITE ${tree}/${path} "${text}\n")
endfunction()

put(CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(IncludeCheck LANGUAGES CXX)
set(TARN_ROOT \${CMAKE_CURRENT_SOURCE_DIR})
include(${TARN_ROOT}/cmake/tarn.cmake)
add_subdirectory(src/low)
add_subdirectory(src/high)")
put(src/low/CMakeLists.txt "tarn_library(NAME low)")
put(src/low/low.h "#pragma once\n#include <vector>\nint low();")
put(src/low/low.cpp "#include \"low/low.h\"\nint low() { return 1; }")
put(src/high/CMakeLists.txt "tarn_library(NAME high DEPS low)")
put(src/high/high.h "#pragma once\n#include \"low/low.h\"\nint high();")
put(src/high/high.cpp "#include \"high.h\"\n#include <low/low.h>\n#include \"../low/low.h\"\n#include \"high_rows.inc\"")
put(src/high/high_rows.inc "#include \"low/low.h\"\nint high() { return low(); }")

function(configure out_rc out_log)
  set(generator "")
  if(GENERATOR)
    set(generator -G ${GENERATOR})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${generator} -S ${tree} -B ${WORK}/build RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_log} "${out}${err}" PARENT_SCOPE)
endfunction()

configure(rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "A tree that keeps its layers was refused:\n${log}")
endif()

set(planted src/low/quoted.h src/low/angle.cpp src/low/relative.cpp src/low/rows.inc)
put(src/low/quoted.h "#pragma once\n#include \"high/high.h\"")
put(src/low/angle.cpp "#include <high/high.h>")
put(src/low/relative.cpp "#include \"../high/high.h\"")
put(src/low/rows.inc "  #  include \"high/high.h\"")

configure(rc log)
if(rc EQUAL 0)
  message(FATAL_ERROR "Includes against the layers were let through:\n${log}")
endif()
foreach(file ${planted})
  string(FIND "${log}" "${file} (low) includes" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} was not named in the refusal:\n${log}")
  endif()
endforeach()
foreach(bystander src/low/low.h src/low/low.cpp src/high/high.h src/high/high.cpp src/high/high_rows.inc)
  string(FIND "${log}" "${bystander} (" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${bystander} keeps its layers but was refused:\n${log}")
  endif()
endforeach()
