# Run by ctest (from the include file tarn_test_shards() writes), never by the
# build: lists the tests of one GoogleTest executable and writes the ctest
# entries that run them, a few dozen tests per process. Starting a test
# process costs more than most tests take, so one process per test would
# spend most of a run loading libraries.
#
# The tests go round the shards one by one, as gtest's own sharding deals
# them, so the slow tests of one suite spread over every shard. Each entry
# names its tests in --gtest_filter rather than in gtest's sharding variables:
# those would reach the processes a test starts from its own program (with
# a filter of their own) and silently leave them nothing to run.

# tarn_write_test_shards(<target> <executable> <ctest file> <tests per shard>
#                        <working folder> <environment> <cmake>)
function(tarn_write_test_shards target exe ctest_file per_shard workdir environment cmake)
  execute_process(COMMAND "${exe}" --gtest_list_tests WORKING_DIRECTORY "${workdir}" TIMEOUT 60
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    # A failing entry says why, where a fatal error here would keep ctest from
    # running every other executable's tests. Nothing is kept, so the next run
    # lists again. The echo succeeds; WILL_FAIL reports it failed.
    file(REMOVE "${ctest_file}")
    string(REPLACE "\n" " " why "exit ${rc}: ${err}")
    add_test("${target}/listing" "${cmake}" -E echo "listing the tests failed (${why})")
    set_tests_properties("${target}/listing" PROPERTIES WILL_FAIL TRUE)
    return()
  endif()

  # Suite lines end in a dot, test lines are indented; comments after two
  # spaces give the type or value of parameterised tests and are dropped
  # first, as they may hold list separators.
  string(REGEX REPLACE "  #[^\n]*" "" out "${out}")
  string(REPLACE ";" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(suite "")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+\\.)[ ]*$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      set(name "${suite}${CMAKE_MATCH_1}")
      # gtest skips these unless asked; naming them in a filter changes nothing.
      if(NOT name MATCHES "(^|[./])DISABLED_")
        list(APPEND names "${name}")
      endif()
    endif()
  endforeach()

  list(LENGTH names count)
  if(count EQUAL 0)
    file(WRITE "${ctest_file}" "# ${target} has no tests to run.\n")
    return()
  endif()
  if(per_shard LESS 1)
    set(per_shard 1)
  endif()
  math(EXPR shards "(${count} + ${per_shard} - 1) / ${per_shard}")
  foreach(i RANGE 1 ${shards})
    set(filter_${i} "")
  endforeach()
  set(i 1)
  foreach(name IN LISTS names)
    string(APPEND filter_${i} ":${name}")
    math(EXPR i "${i} % ${shards} + 1")
  endforeach()

  set(text "")
  foreach(i RANGE 1 ${shards})
    string(SUBSTRING "${filter_${i}}" 1 -1 filter)
    set(name "${target}/${i}of${shards}")
    string(APPEND text "add_test([=[${name}]=] \"${exe}\" [=[--gtest_filter=${filter}]=])\n"
           "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY \"${workdir}\""
           " ENVIRONMENT [=[${environment}]=])\n")
  endforeach()
  file(WRITE "${ctest_file}" "${text}")
endfunction()
