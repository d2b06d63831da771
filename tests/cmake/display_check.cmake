# Configures a small tree that looks for the display programs the way the
# program tests do, with the system's own paths switched off: without them
# configuring fails in CI (CI=true) and warns elsewhere, naming both; with
# stand-ins for both it stays quiet.
# cmake -DTARN_ROOT=<project> -DWORK=<scratch folder> [-DGENERATOR=<generator>]
#       -P display_check.cmake
cmake_minimum_required(VERSION 3.25)

set(tree ${WORK}/tree)
set(tools ${WORK}/tools)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${tree}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(DisplayCheck LANGUAGES NONE)
include(${TARN_ROOT}/cmake/tarn_display_tests.cmake)
tarn_find_display_programs()
message(STATUS \"found: [\${TARN_XVFB_RUN}] [\${TARN_XVFB}]\")\n")
foreach(tool xvfb-run Xvfb)
  file(WRITE ${tools}/${tool} "#!/bin/sh\n")
  file(CHMOD ${tools}/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

# ci: "true" or empty; programs: a folder to find them in, or empty.
function(configure ci programs out_rc out_log)
  set(build ${WORK}/build-${ci}-${programs})
  string(MAKE_C_IDENTIFIER "${build}" id)
  set(build ${WORK}/${id})
  # The build tool is named outright: the search paths are off below.
  set(generator_args "")
  if(GENERATOR)
    set(generator_args -G ${GENERATOR})
  endif()
  if(GENERATOR MATCHES "Ninja")
    find_program(maker ninja)
  else()
    find_program(maker make)
  endif()
  if(maker)
    list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${maker})
  endif()
  if(ci)
    set(env CI=true)
  else()
    set(env --unset=CI)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${env} ${CMAKE_COMMAND} -S ${tree} -B ${build} ${generator_args}
            -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF
            -DCMAKE_PROGRAM_PATH=${programs}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_log} "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures "")
# The condition is if() text, split into its words before it is tested.
macro(expect condition what)
  cmake_language(EVAL CODE "if(${condition})\nset(held TRUE)\nelse()\nset(held FALSE)\nendif()")
  if(NOT held)
    string(APPEND failures "${what}\n")
  endif()
endmacro()

configure("true" "" rc log)
expect("NOT rc EQUAL 0" "CI without the display programs configured")
string(FIND "${log}" "xvfb-run and Xvfb not found" at)
expect("at GREATER -1" "CI's error does not name both programs:\n${log}")
string(FIND "${log}" "CMake Error" at)
expect("at GREATER -1" "CI's refusal is no configure error:\n${log}")

configure("" "" rc log)
expect("rc EQUAL 0" "a machine without the display programs did not configure:\n${log}")
string(FIND "${log}" "CMake Warning" at)
expect("at GREATER -1" "no warning without the display programs:\n${log}")
string(FIND "${log}" "xvfb-run and Xvfb not found" at)
expect("at GREATER -1" "the warning does not name both programs:\n${log}")

configure("true" "${tools}" rc log)
expect("rc EQUAL 0" "CI with both programs did not configure:\n${log}")
string(FIND "${log}" "not found" at)
expect("at EQUAL -1" "a warning although both programs are there:\n${log}")
string(FIND "${log}" "found: [${tools}/xvfb-run] [${tools}/Xvfb]" at)
expect("at GREATER -1" "the stand-ins were not the programs found:\n${log}")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "display check: all cases as expected")
