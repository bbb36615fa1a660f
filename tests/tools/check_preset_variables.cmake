# Each named configure preset, configured into a scratch folder as CI
# configures it (-DZTKDM_WERROR=ON), sets no variable its build does not
# read: CMake's warning "Manually-specified variables were not used" fails it.
# -DSOURCE=<source dir> -DSCRATCH=<scratch folder> -DPRESETS=<name,name,...>
string(REPLACE "," ";" _presets "${PRESETS}")
set(_failed "")
foreach(_preset IN LISTS _presets)
  file(REMOVE_RECURSE ${SCRATCH})
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${_preset} -B ${SCRATCH} -DZTKDM_WERROR=ON
                  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0)
    message(SEND_ERROR "preset ${_preset} does not configure:\n${_out}")
    list(APPEND _failed ${_preset})
  elseif(_out MATCHES "Manually-specified variables were not used[^\n]*\n+(([ \t]+[^\n]*\n)+)")
    message(SEND_ERROR "preset ${_preset} sets variables its build does not read:\n${CMAKE_MATCH_1}")
    list(APPEND _failed ${_preset})
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
if(_failed)
  message(FATAL_ERROR "presets that fail: ${_failed}")
endif()
