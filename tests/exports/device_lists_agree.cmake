# device.dll exports what libdevice.so exports, less the log writer (Linux
# only) and with inputKEK (Windows only): compares the two export lists.
# -DLINUX_LIST=<device/exports.txt> -DWINDOWS_LIST=<device/exports.windows.txt>
function(read_names file out)
  file(STRINGS ${file} _lines)
  set(_names "")
  foreach(_l IN LISTS _lines)
    string(STRIP "${_l}" _l)
    if(NOT _l STREQUAL "" AND NOT _l MATCHES "^#")
      list(APPEND _names ${_l})
    endif()
  endforeach()
  list(SORT _names)
  set(${out} "${_names}" PARENT_SCOPE)
endfunction()
read_names(${LINUX_LIST} _expected)
list(REMOVE_ITEM _expected LogMessage_s LogData)
list(APPEND _expected Java_com_velora_device_kdm_local_Device_inputKEK)
list(SORT _expected)
read_names(${WINDOWS_LIST} _windows)
if(NOT "${_windows}" STREQUAL "${_expected}")
  message(FATAL_ERROR "device.dll's list differs from libdevice.so's\n"
                      "  expected: ${_expected}\n  listed:   ${_windows}")
endif()
