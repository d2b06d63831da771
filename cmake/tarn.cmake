# tarn_library(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>] [TEST_UNITY]
#              [TEST_APART <files...>] [UNITY_BATCH <n> [UNITY_APART <files...>]])
#
# Declares the static library of the calling src/ folder from every .cpp in
# it (main.cpp and *_main.cpp belong to programs and are left out), and, when
# tests/<area>/ holds sources, its GoogleTest executable. <area> is the folder's
# path below src/ ("core/model", "script/js"); the test executable is named
# after it (tarn_core_model_tests). A folder without sources of its own, such
# as src/core, gives an umbrella target over its DEPS. Globbing keeps new files
# from needing edits here. With TEST_UNITY the test files compile as one
# translation unit, which parses the test framework's and the JSON library's
# headers once for all of them; their file-local names must then differ.
# TEST_APART names test files (below tests/<area>/) that still compile on
# their own, such as replaced global allocation functions, which the compiler
# must not see beside their callers.
# With UNITY_BATCH <n> the library's own sources compile about n at a time
# as one translation unit (see tarn_unity_sources below); UNITY_APART names
# the ones that keep a unit of their own.
#
# Each library may include headers only from its own folder and from the
# libraries it depends on, directly or through them; configuring fails
# otherwise (see tarn_check_includes below).
function(tarn_library)
  cmake_parse_arguments(ARG "TEST_UNITY" "NAME;UNITY_BATCH" "DEPS;TEST_DEPS;TEST_APART;UNITY_APART" ${ARGN})
  file(RELATIVE_PATH area ${TARN_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(main|[A-Za-z0-9_]+_main)\\.cpp$")
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
    if(ARG_UNITY_BATCH)
      # Once the folder has set its per-file options, which decide the units.
      cmake_language(EVAL CODE "cmake_language(DEFER CALL tarn_unity_sources [[${ARG_NAME}]] [[${ARG_UNITY_BATCH}]]
                                               [[${ARG_UNITY_APART}]])")
    endif()
  else()
    # Header-only until its first source file arrives.
    add_library(${ARG_NAME} INTERFACE)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARN_LIBRARIES ${ARG_NAME})
  set_property(GLOBAL PROPERTY TARN_AREA_${ARG_NAME} ${area})
  set_property(GLOBAL PROPERTY TARN_DEPS_${ARG_NAME} ${ARG_DEPS})
  set_property(GLOBAL PROPERTY TARN_LIBRARY_OF_${area} ${ARG_NAME})
  get_target_property(kind ${ARG_NAME} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${ARG_NAME} INTERFACE ${TARN_ROOT}/src)
  else()
    target_include_directories(${ARG_NAME} PUBLIC ${TARN_ROOT}/src)
  endif()

  set(test_dir ${TARN_ROOT}/tests/${area})
  file(GLOB test_sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
  if(test_sources)
    string(REPLACE "/" "_" test_name "${area}")
    set(test_target tarn_${test_name}_tests)
    if(ARG_TEST_UNITY)
      # Included by their paths below tests/, so the file reads alike in every
      # clone and the compiler cache serves it across clones.
      set(apart "")
      foreach(name ${ARG_TEST_APART})
        if(NOT EXISTS ${test_dir}/${name})
          message(FATAL_ERROR "tarn_library(${ARG_NAME}): TEST_APART names ${name}, which tests/${area} does not hold")
        endif()
        list(APPEND apart ${test_dir}/${name})
      endforeach()
      list(REMOVE_ITEM test_sources ${apart})
      set(unity_text "")
      foreach(source ${test_sources})
        file(RELATIVE_PATH relative ${TARN_ROOT}/tests ${source})
        string(APPEND unity_text "#include \"${relative}\"\n")
      endforeach()
      set(unity_source ${CMAKE_CURRENT_BINARY_DIR}/${test_target}_unity.cpp)
      file(CONFIGURE OUTPUT ${unity_source} CONTENT "${unity_text}")
      set(test_sources ${unity_source} ${apart})
    endif()
    add_executable(${test_target} ${test_sources})
    target_link_libraries(${test_target} PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} tarn_test_support GTest::gtest GTest::gmock
                                                 GTest::gtest_main)
    target_include_directories(${test_target} PRIVATE ${TARN_ROOT}/tests)
    # The code under test keeps its own optimisation; the test files, mostly
    # framework macros run once, compile at -Og, which skips most of the
    # compile time spent on them at -O2 (and a third of it at -O1) while
    # their loops still run optimised.
    target_compile_options(${test_target} PRIVATE -Og)
    if(TARN_SANITIZE)
      target_sources(${test_target} PRIVATE ${TARN_ROOT}/tests/sanitizer_defaults.cpp)
    endif()
    tarn_test_shards(${test_target})
  endif()
endfunction()

# Compiles the sources of a library about `batch` at a time as one unit, so
# the headers they share are parsed once per unit rather than once per file.
# Only files with the same per-file compile options share a unit, which keeps
# them; files with per-file definitions, flags or include folders, and those
# named in `apart` (third-party headers, per-file macros or instruction-set
# pragmas that must not reach their neighbours), compile on their own. The
# units include the files by their paths below src/, so they read alike in
# every clone and the compiler cache serves them across clones. Files in one
# unit must keep distinct file-local names.
function(tarn_unity_sources target batch apart)
  get_target_property(sources ${target} SOURCES)
  set(kept "")
  set(keys "")
  set(named "")
  foreach(source ${sources})
    get_filename_component(name ${source} NAME)
    set(own FALSE)
    if(name IN_LIST apart)
      set(own TRUE)
      list(APPEND named ${name})
    endif()
    foreach(property COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(own TRUE)
      endif()
    endforeach()
    if(own)
      list(APPEND kept ${source})
      continue()
    endif()
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    string(MD5 key "${options}")
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(options_${key} "${options}")
    endif()
    list(APPEND members_${key} ${source})
  endforeach()
  foreach(name ${apart})
    if(NOT name IN_LIST named)
      message(FATAL_ERROR "${target}: UNITY_APART names ${name}, which is none of its sources")
    endif()
  endforeach()
  set(group 0)
  foreach(key ${keys})
    list(LENGTH members_${key} count)
    math(EXPR units "(${count} + ${batch} - 1) / ${batch}")
    set(index 0)
    foreach(source ${members_${key}})
      # Spread evenly: file i goes to unit floor(i * units / count).
      math(EXPR unit "${index} * ${units} / ${count}")
      file(RELATIVE_PATH relative ${TARN_ROOT}/src ${source})
      string(APPEND text_${unit} "#include \"${relative}\"\n")
      list(APPEND files_${unit} ${source})
      math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR last "${units} - 1")
    foreach(unit RANGE ${last})
      list(LENGTH files_${unit} size)
      if(size EQUAL 1)
        list(APPEND kept ${files_${unit}})
      else()
        set(unity_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_${group}_${unit}.cpp)
        file(CONFIGURE OUTPUT ${unity_source} CONTENT "${text_${unit}}")
        set_source_files_properties(${unity_source} PROPERTIES COMPILE_OPTIONS "${options_${key}}")
        list(APPEND kept ${unity_source})
      endif()
      unset(text_${unit})
      unset(files_${unit})
    endforeach()
    math(EXPR group "${group} + 1")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# Registers the tests of a GoogleTest executable with ctest as a few entries
# of about TARN_TESTS_PER_SHARD tests each, one process per entry. They are
# listed when ctest runs (again only once the executable is rebuilt), so
# building does not have to run them. A failing entry's output names the
# failed tests; `<executable> --gtest_filter=<Suite.Name>` runs one alone.
set(TARN_TESTS_PER_SHARD 25 CACHE STRING "Tests per ctest entry of a GoogleTest executable")
set(TARN_TEST_SHARDS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tarn_test_shards.cmake)
function(tarn_test_shards target)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_shards.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  set(environment "TARN_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  file(GENERATE OUTPUT ${include_file} CONTENT "set(exe [=[$<TARGET_FILE:${target}>]=])
set(ctest_file [=[${ctest_file}]=])
if(NOT EXISTS \"\${exe}\")
  add_test([=[${target}/NOT_BUILT]=] [=[${target}_NOT_BUILT]=])
else()
  if(NOT EXISTS \"\${ctest_file}\" OR \"\${exe}\" IS_NEWER_THAN \"\${ctest_file}\")
    include([=[${TARN_TEST_SHARDS_SCRIPT}]=])
    tarn_write_test_shards([=[${target}]=] \"\${exe}\" \"\${ctest_file}\" ${TARN_TESTS_PER_SHARD}
                           [=[${CMAKE_CURRENT_BINARY_DIR}]=] [=[${environment}]=] [=[${CMAKE_COMMAND}]=])
  endif()
  if(EXISTS \"\${ctest_file}\")
    include(\"\${ctest_file}\")
  endif()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# What the tests share, compiled once: the JSON library's parser and writer,
# and the folders the tests read fixtures and interface fonts from. The
# folders are absolute paths of this build, so they go into one small
# generated source and every other test file compiles alike in any clone.
# A tree without them (the include check's small test tree) has none.
if(EXISTS ${TARN_ROOT}/tests/test_data.cpp)
  set(tarn_test_paths_cpp ${CMAKE_BINARY_DIR}/tests/test_paths.cpp)
  file(GENERATE OUTPUT ${tarn_test_paths_cpp}
       CONTENT "namespace tarn::testing {\nconst char* testDataDir() {\n  return \"${TARN_ROOT}/tests/data\";\n}\nconst char* uiFontsDir() {\n  return \"${CMAKE_BINARY_DIR}/assets/fonts/\";\n}\n} // namespace tarn::testing\n")
  add_library(tarn_test_support STATIC ${TARN_ROOT}/tests/test_data.cpp ${TARN_ROOT}/tests/test_json.cpp
                                       ${tarn_test_paths_cpp})
  target_include_directories(tarn_test_support PUBLIC ${TARN_ROOT}/tests)
  # Replaces the global allocation functions: only the tests that count
  # allocations link it (TEST_DEPS).
  add_library(tarn_test_alloc_watch STATIC ${TARN_ROOT}/tests/alloc_watch.cpp)
  target_include_directories(tarn_test_alloc_watch PUBLIC ${TARN_ROOT}/tests)
endif()

# The project's libraries that `name` depends on, directly or through others.
function(tarn_transitive_deps name out)
  set(seen "")
  get_property(pending GLOBAL PROPERTY TARN_DEPS_${name})
  while(pending)
    list(POP_FRONT pending dep)
    get_property(known GLOBAL PROPERTY TARN_AREA_${dep} SET)
    if(NOT known OR dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    get_property(more GLOBAL PROPERTY TARN_DEPS_${dep})
    list(APPEND pending ${more})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Refuses a library that includes a header of a library it does not depend
# on, so the layers cannot grow a dependency that runs the wrong way. Headers,
# sources and .inc row files are read; quoted and angle includes are judged
# alike, each by the folder its path resolves to (a quoted one beside the file
# first, as the compiler looks), so "../" cannot step round the layers.
# Headers of folders that are no library (and system headers) are not judged.
# Runs once every library is declared.
function(tarn_check_includes)
  get_property(libraries GLOBAL PROPERTY TARN_LIBRARIES)
  set(src ${TARN_ROOT}/src)
  set(refusals "")
  foreach(lib ${libraries})
    get_property(area GLOBAL PROPERTY TARN_AREA_${lib})
    tarn_transitive_deps(${lib} allowed)
    list(APPEND allowed ${lib})
    file(GLOB files ${src}/${area}/*.h ${src}/${area}/*.cpp ${src}/${area}/*.inc)
    list(FILTER files EXCLUDE REGEX "/(main|[A-Za-z0-9_]+_main)\\.cpp$")
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
        set(resolved "")
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"")
          cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${src}/${area} NORMALIZE OUTPUT_VARIABLE beside)
          if(EXISTS ${beside})
            set(resolved ${beside})
          endif()
        endif()
        if(NOT resolved)
          cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${src} NORMALIZE OUTPUT_VARIABLE resolved)
        endif()
        cmake_path(IS_PREFIX src ${resolved} NORMALIZE inside)
        if(NOT inside)
          continue()
        endif()
        file(RELATIVE_PATH relative ${src} ${resolved})
        get_filename_component(folder ${relative} DIRECTORY)
        if(NOT folder)
          continue()
        endif()
        get_property(owner GLOBAL PROPERTY TARN_LIBRARY_OF_${folder})
        file(RELATIVE_PATH shown ${TARN_ROOT} ${file})
        if(owner AND NOT owner IN_LIST allowed)
          string(APPEND refusals "\n  ${shown} (${lib}) includes ${header} of ${owner}, which ${lib} does not depend on")
        endif()
        get_property(fenced GLOBAL PROPERTY TARN_HEADER_USERS_${relative} SET)
        if(fenced AND NOT lib STREQUAL owner)
          get_property(users GLOBAL PROPERTY TARN_HEADER_USERS_${relative})
          if(NOT lib IN_LIST users)
            string(REPLACE ";" ", " named "${users}")
            string(APPEND refusals "\n  ${shown} (${lib}) includes ${header}, which only ${named} may include")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(refusals)
    message(FATAL_ERROR "Includes against the library layers:${refusals}")
  endif()
endfunction()

# tarn_header_users(<header under src/> <libraries...>)
# Keeps one header of a library to the libraries named (and its own), where
# depending on the library is not enough: the panels work through a narrow
# context, so the header of the whole state stays with those that own it.
function(tarn_header_users header)
  set_property(GLOBAL PROPERTY TARN_HEADER_USERS_${header} ${ARGN})
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarn_check_includes)

# tarn_benchmark(<target> <sources...> DEPS <targets...>)
function(tarn_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${TARN_ROOT}/bench/support/keep_freed_buffers.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
