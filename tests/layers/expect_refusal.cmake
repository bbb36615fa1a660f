# Runs the layer check on a fixture tree and passes only if the check refuses
# it and reports exactly the lines of the expected file, no more.
# -DCHECK=<LayerCheck.cmake> -DEXPECTED=<file> and the check's own options:
# -DROOT=<fixture tree> [-DLAYERS=... -DINCLUDE_ROOT=... -DOUTSIDE=... -DSEES=...]
# or -DFOLDERS=<fixture project>
set(options "")
foreach(o ROOT LAYERS INCLUDE_ROOT OUTSIDE SEES FOLDERS)
  if(DEFINED ${o})
    list(APPEND options "-D${o}=${${o}}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${options} -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer check accepted ${ROOT}${FOLDERS}:\n${out}")
endif()
file(STRINGS ${EXPECTED} expected)
foreach(line IN LISTS expected)
  string(FIND "${out}" "\n    ${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "not reported: ${line}\noutput:\n${out}")
  endif()
endforeach()
string(REGEX MATCHALL "\n    [^\n]+" reported "${out}")
list(LENGTH reported n_reported)
list(LENGTH expected n_expected)
if(NOT n_reported EQUAL n_expected)
  message(FATAL_ERROR "${n_reported} lines reported, ${n_expected} expected:\n${out}")
endif()
