# TARN_SANITIZE picks the sanitizers the whole build compiles with:
#   OFF      none (the default);
#   ON       AddressSanitizer and UndefinedBehaviorSanitizer;
#   thread   ThreadSanitizer, for the code that shares data between threads.
# ThreadSanitizer cannot share a program with AddressSanitizer, so each wants a
# build folder of its own; neither is part of `make test`. In a thread build the
# target `thread_checks` builds the test programs of the threaded libraries, and
# their tests carry the ctest label "threads".
set(TARN_SANITIZE OFF CACHE STRING "Sanitizers to build with: OFF, ON (address and undefined) or thread")
set_property(CACHE TARN_SANITIZE PROPERTY STRINGS OFF ON thread)

string(TOLOWER "${TARN_SANITIZE}" tarn_sanitize)
if(tarn_sanitize STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The loader runs the resolvers of functions with target clones before the
  # sanitizer's runtime has started, and an instrumented resolver crashes the
  # program there; this build compiles the portable form of each alone.
  add_compile_options("-Dtarget_clones(...)=")
elseif(TARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The test programs the thread build runs, each with the tests to run: the
# preview's render and cache threads, the platform's watchdogs and sockets,
# the application state's jobs, and the tracer's row pool.
set(TARN_THREAD_CHECKS tarn_preview_tests "*" tarn_platform_tests "*" tarn_app_state_tests "*"
                       tarn_effects_tests "TracerRowPool.*:TracerPlaneBlur.*")

set(TARN_THREAD_CHECKS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tarn_thread_checks.cmake)
# `thread_checks` builds those programs and runs them one after the other; a
# race, or a failed test, fails it. Declared once every library is.
function(tarn_thread_checks)
  set(programs "")
  set(targets "")
  set(checks ${TARN_THREAD_CHECKS})
  while(checks)
    list(POP_FRONT checks target filter)
    list(APPEND targets ${target})
    list(APPEND programs "$<TARGET_FILE:${target}>|${filter}")
  endwhile()
  add_custom_target(
    thread_checks
    COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${programs}" -DTEST_TMP=${CMAKE_BINARY_DIR}/test-tmp -P
            ${TARN_THREAD_CHECKS_SCRIPT}
    DEPENDS ${targets}
    USES_TERMINAL VERBATIM)
endfunction()
if(tarn_sanitize STREQUAL "thread")
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarn_thread_checks)
endif()
