# The runtime, which the BP provider links too, must not include the SDF
# interface header: fails naming each file and line that does.
#   cmake -DROOT=<sdf tree> -P runtime_without_sdf.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/LayerCheck.cmake)
_ztkdm_includes_of(includes ${ROOT} runtime)
set(problems "")
foreach(include IN LISTS includes)
  _ztkdm_unpack_include("${include}" ${ROOT})
  if(header MATCHES "(^|/)sdf\\.h$")
    string(APPEND problems "\n  ${source}:${line_no}: includes sdf.h")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "The runtime includes the SDF interface:${problems}")
endif()
