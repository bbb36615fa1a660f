# Runs a test program and passes only when it exits with 0 and its output
# matches PASS: CTest's PASS_REGULAR_EXPRESSION alone ignores the exit status.
#   cmake -DPASS=<regex> [-DTIMEOUT=<seconds>] -P run_and_match.cmake -- <command...>
# The program is stopped after TIMEOUT seconds (default 100, below CTest's
# limit of a test), so it never outlives the test.
set(command "")
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT DEFINED PASS)
  message(FATAL_ERROR "usage: cmake -DPASS=<regex> [-DTIMEOUT=s] -P run_and_match.cmake -- <command...>")
endif()
if(NOT TIMEOUT)
  set(TIMEOUT 100)
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                TIMEOUT ${TIMEOUT})
message("${out}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "the program ended with ${rc}")
endif()
if(NOT out MATCHES "${PASS}")
  message(FATAL_ERROR "the output does not match ${PASS}")
endif()
