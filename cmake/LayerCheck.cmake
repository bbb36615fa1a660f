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
# In a project: include() this file, then ztkdm_check_layers(<root>).
# As a script:  cmake -DROOT=<root> -P cmake/LayerCheck.cmake
# Either way a violation stops with FATAL_ERROR, one line per forbidden
# include: <file relative to root>:<line>: includes "<header>" (layer <above>
# is above <own>).

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)  # policies of the function below
endif()

set(ZTKDM_LAYERS runtime crypto context channel backends api)

function(ztkdm_check_layers root)
  get_filename_component(root "${root}" ABSOLUTE)
  set(problems "")

  file(GLOB entries RELATIVE ${root} ${root}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${root}/${entry} AND NOT entry IN_LIST ZTKDM_LAYERS)
      string(APPEND problems "\n  ${entry}/: not a known layer (add it to ZTKDM_LAYERS)")
    endif()
  endforeach()

  foreach(layer IN LISTS ZTKDM_LAYERS)
    list(FIND ZTKDM_LAYERS ${layer} own_rank)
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
        set(header "${CMAKE_MATCH_2}")
        # Where the compiler finds it, as a path relative to root.
        set(found "")
        if(CMAKE_MATCH_1 STREQUAL "\"" AND EXISTS ${source_dir}/${header})
          get_filename_component(found ${source_dir}/${header} ABSOLUTE)
          file(RELATIVE_PATH found ${root} ${found})
        else()
          get_filename_component(found ${root}/${header} ABSOLUTE)
          file(RELATIVE_PATH found ${root} ${found})
        endif()
        if(found MATCHES "^\\.\\./")
          continue()  # outside the tree: a system or library header
        endif()
        if(NOT found MATCHES "/")
          # A file at the root: only the public header may be included.
          if(found STREQUAL "sdf.h" OR NOT EXISTS ${root}/${found})
            continue()  # sdf.h, or a system header such as <stdint.h>
          endif()
          string(APPEND problems
            "\n  ${source}:${line_no}: includes \"${header}\" (${found} is above the layers)")
          continue()
        endif()
        string(REGEX REPLACE "/.*" "" target_layer "${found}")
        list(FIND ZTKDM_LAYERS ${target_layer} target_rank)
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
  ztkdm_check_layers(${ROOT})
endif()
