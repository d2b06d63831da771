# tarn_library(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# Declares the static library of the calling src/ folder from every .cpp in
# it (main.cpp and *_main.cpp belong to programs and are left out), and, when
# tests/<area>/ holds sources, its GoogleTest executable. <area> is the folder's
# path below src/ ("core", "script/js"). Globbing keeps new files from needing
# edits here.
function(tarn_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH area ${TARN_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(main|[A-Za-z0-9_]+_main)\\.cpp$")
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  else()
    # Header-only until its first source file arrives.
    add_library(${ARG_NAME} INTERFACE)
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARN_LIBRARIES ${ARG_NAME})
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
    add_executable(${test_target} ${test_sources})
    target_link_libraries(${test_target} PRIVATE ${ARG_NAME} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${test_target} PRIVATE ${TARN_ROOT}/tests)
    target_compile_definitions(${test_target} PRIVATE TARN_TEST_DATA_DIR="${TARN_ROOT}/tests/data")
    # Tests are listed when ctest runs, so building does not have to run them.
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TARN_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endif()
endfunction()

# tarn_benchmark(<target> <sources...> DEPS <targets...>)
function(tarn_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
