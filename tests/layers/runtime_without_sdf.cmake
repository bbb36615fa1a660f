# The runtime, which the BP provider links too, must not include the SDF
# interface header: fails naming each file and line that does.
#   cmake -DROOT=<sdf tree> -P runtime_without_sdf.cmake
file(GLOB_RECURSE sources LIST_DIRECTORIES false ${ROOT}/runtime/*)
list(SORT sources)
set(problems "")
foreach(source IN LISTS sources)
  file(READ ${source} text)
  # One list item per line, the characters with a meaning in CMake lists dropped.
  string(REGEX REPLACE "[][;\\\\\r]" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(line_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?sdf\\.h[\">]")
      file(RELATIVE_PATH name ${ROOT} ${source})
      string(APPEND problems "\n  ${name}:${line_no}: includes sdf.h")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "The runtime includes the SDF interface:${problems}")
endif()
