# Runs one GoogleTest program once, all its cases in one process, and fails
# naming the cases that failed. Under Wine a process start costs far more
# than most cases, so the win32 build runs each program this way.
#
#   cmake -DPROGRAM=prog.exe [-DEMULATOR=a;b] [-DFILTER=pattern] -P run_gtest.cmake
#
# EMULATOR is the command line the program runs under, its words joined by
# "|" (tools/wine-run.sh);
# FILTER is a --gtest_filter. The program's output is echoed as it comes, so
# CTest shows it whole; the summary after it lists:
#   - the cases GoogleTest reported failed;
#   - a case that started and never ended (the process died inside it);
#   - a run whose every case passed but whose process then ended with an
#     error: Wine 8 now and then dies of a signal in its own ntdll at exit.
#     The test command runs such a test again (CTest's --repeat until-pass).
cmake_minimum_required(VERSION 3.18)
if(NOT PROGRAM)
    message(FATAL_ERROR "run_gtest.cmake: PROGRAM is not set")
endif()
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(command ${EMULATOR} ${PROGRAM} --gtest_color=no)
if(FILTER)
    list(APPEND command "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND ${command}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)

# Wine ends lines with CR LF; the list of lines drops the CRs and keeps
# semicolons in the output from splitting lines.
string(REPLACE "\r" "" output "${output}")
string(REPLACE ";" "," output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(started "")
set(failed "")
set(passed 0)
set(open "")
foreach(line IN LISTS lines)
    if(line MATCHES "^\\[ RUN      \\] ([^ ]+)")
        set(open ${CMAKE_MATCH_1})
        list(APPEND started ${CMAKE_MATCH_1})
    elseif(line MATCHES "^\\[       OK \\] ([^ ]+)")
        set(open "")
        math(EXPR passed "${passed} + 1")
    elseif(line MATCHES "^\\[  FAILED  \\] ([^ ,]+)(, where .*)? \\([0-9]+ ms\\)$")
        # Only the line that ends a case carries its time: the summary's
        # repetitions of the name do not.
        set(open "")
        list(APPEND failed ${CMAKE_MATCH_1})
    elseif(line MATCHES "^\\[  SKIPPED \\] ([^ ,]+)(, where .*)? \\([0-9]+ ms\\)$")
        set(open "")
    endif()
endforeach()

list(LENGTH started count)
if(failed)
    list(LENGTH failed nfailed)
    string(REPLACE ";" "\n  " names "${failed}")
    message("\n${nfailed} of ${count} cases failed:\n  ${names}")
endif()
if(open)
    message("\nthe process ended inside ${open}, with exit code ${code}")
    list(APPEND failed ${open})
endif()
if(failed)
    message(FATAL_ERROR "${PROGRAM}: cases failed")
endif()
if(NOT code EQUAL 0)
    if(count GREATER 0 AND passed EQUAL count)
        message(FATAL_ERROR "${PROGRAM}: all ${count} cases passed, then the process "
            "ended with exit code ${code}")
    endif()
    message(FATAL_ERROR "${PROGRAM}: exit code ${code}")
endif()
if(count EQUAL 0)
    message(FATAL_ERROR "${PROGRAM}: no case ran")
endif()
