# The layers of the library's sources, lowest first, and the check that no
# source includes a layer above its own.
#
# A file in <root>/<layer>/ may include headers of its own layer, of the
# layers below it, the public header sdf.h at the root, and system headers.
# An include is placed the way the compiler finds it: beside the including
# file first ("bytes.h", "../api/x.h"), else from <root> ("api/x.h");
# <...> includes only from <root>. Commented-out lines (// #include) are not
# includes. Every folder of <root> must be a listed layer, so a new folder is
# not silently left unchecked.
#
# Another tree names its own layers, lowest first, and may resolve includes
# from another folder than the one it checks (its sources in cpp/<layer>/,
# its headers in inc/<layer>/); OUTSIDE names the folders of another tree
# that a quoted include may reach ("runtime/wipe.h"), any other is refused:
#   ztkdm_check_layers(<root> [LAYERS <layer>...] [INCLUDE_ROOT <dir>]
#                      [OUTSIDE <folder>...])
#
# In a project: include() this file, then ztkdm_check_layers(<root>).
# As a script:  cmake -DROOT=<root> [-DLAYERS=a,b,...] [-DINCLUDE_ROOT=<dir>]
#               [-DOUTSIDE=a,b,...] -P cmake/LayerCheck.cmake
# Either way a violation stops with FATAL_ERROR, one line per forbidden
# include: <file relative to root>:<line>: includes "<header>" (layer <above>
# is above <own>).

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)  # policies of the function below
endif()

set(ZTKDM_LAYERS runtime crypto context channel backends api)

function(ztkdm_check_layers root)
  cmake_parse_arguments(C "" "INCLUDE_ROOT" "LAYERS;OUTSIDE" ${ARGN})
  get_filename_component(root "${root}" ABSOLUTE)
  set(layers ${ZTKDM_LAYERS})
  if(C_LAYERS)
    set(layers ${C_LAYERS})
  endif()
  set(include_root ${root})
  if(C_INCLUDE_ROOT)
    get_filename_component(include_root "${C_INCLUDE_ROOT}" ABSOLUTE)
  endif()
  set(problems "")

  file(GLOB entries RELATIVE ${root} ${root}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${root}/${entry} AND NOT entry IN_LIST layers)
      string(APPEND problems "\n  ${entry}/: not a known layer (add it to the layer list)")
    endif()
  endforeach()

  foreach(layer IN LISTS layers)
    list(FIND layers ${layer} own_rank)
    file(GLOB_RECURSE sources RELATIVE ${root} LIST_DIRECTORIES false
         ${root}/${layer}/*.h ${root}/${layer}/*.hpp ${root}/${layer}/*.inc
         ${root}/${layer}/*.c ${root}/${layer}/*.cpp)
    list(SORT sources)
    foreach(source IN LISTS sources)
      get_filename_component(source_dir ${root}/${source} DIRECTORY)
      file(READ ${root}/${source} text)
      # One list item per line. Characters with a meaning in CMake lists
      # (; [ ] \) are dropped first; no include name of this tree uses them.
      string(REGEX REPLACE "[][;\\\\\r]" "" text "${text}")
      string(REPLACE "\n" ";" lines "${text}")
      set(line_no 0)
      foreach(line IN LISTS lines)
        math(EXPR line_no "${line_no} + 1")
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
          continue()
        endif()
        set(delimiter "${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_2}")
        # Where the compiler finds it, as a path relative to the include root.
        set(found "")
        if(delimiter STREQUAL "\"" AND EXISTS ${source_dir}/${header})
          get_filename_component(found ${source_dir}/${header} ABSOLUTE)
          file(RELATIVE_PATH found ${include_root} ${found})
        else()
          get_filename_component(found ${include_root}/${header} ABSOLUTE)
          file(RELATIVE_PATH found ${include_root} ${found})
        endif()
        if(found MATCHES "^\\.\\./")
          continue()  # outside the tree: a system or library header
        endif()
        if(NOT found MATCHES "/")
          # A file at the root: only the public header may be included.
          if(found STREQUAL "sdf.h" OR NOT EXISTS ${include_root}/${found})
            continue()  # sdf.h, or a system header such as <stdint.h>
          endif()
          string(APPEND problems
            "\n  ${source}:${line_no}: includes \"${header}\" (${found} is above the layers)")
          continue()
        endif()
        string(REGEX REPLACE "/.*" "" target_layer "${found}")
        list(FIND layers ${target_layer} target_rank)
        if(target_rank EQUAL -1 AND C_OUTSIDE AND delimiter STREQUAL "\""
           AND NOT target_layer IN_LIST C_OUTSIDE)
          string(APPEND problems
            "\n  ${source}:${line_no}: includes \"${header}\" (${target_layer} is not a layer here nor one it may use)")
          continue()
        endif()
        if(target_rank GREATER own_rank)
          string(APPEND problems
            "\n  ${source}:${line_no}: includes \"${header}\" (layer ${target_layer} is above ${layer})")
        endif()
      endforeach()
    endforeach()
  endforeach()

  if(problems)
    message(FATAL_ERROR "Layer check of ${root} failed:${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source root> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(_options)
  foreach(_o LAYERS INCLUDE_ROOT OUTSIDE)
    if(DEFINED ${_o})
      string(REPLACE "," ";" _v "${${_o}}")
      list(APPEND _options ${_o} ${_v})
    endif()
  endforeach()
  ztkdm_check_layers(${ROOT} ${_options})
endif()
