# Run by the thread build's `thread_checks` target (cmake -P): runs each test
# program of PROGRAMS ("<program>|<gtest filter>" items) in its own folder and
# fails when one of them fails or ThreadSanitizer reports a race.
set(failed "")
# A report ends the program with a failure even where every test passed.
set(ENV{TSAN_OPTIONS} "exitcode=66 second_deadlock_stack=1 $ENV{TSAN_OPTIONS}")
set(ENV{TARN_TEST_TMP} "${TEST_TMP}")
file(MAKE_DIRECTORY "${TEST_TMP}")
foreach(item IN LISTS PROGRAMS)
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 program)
  list(GET parts 1 filter)
  get_filename_component(folder "${program}" DIRECTORY)
  message(STATUS "thread check: ${program} --gtest_filter=${filter}")
  execute_process(COMMAND "${program}" "--gtest_filter=${filter}" --gtest_brief=1 WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND failed "${program} (exit ${rc})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "thread checks failed: ${failed}")
endif()
message(STATUS "thread checks passed")
