# The layers of the library's sources, lowest first, and the check that no
# source includes a layer above its own; and the rules of the folders outside
# the layered trees (bridges/, device/, win32/), each with the headers it may
# reach.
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
# that it may reach ("runtime/wipe.h"). SEES names the include roots of the
# other trees that its compiler searches too (sdf/, which ztkdm_runtime makes
# public): an include of either form that is found there outside the OUTSIDE
# folders is refused, and so is any quoted include of another folder:
#   ztkdm_check_layers(<root> [LAYERS <layer>...] [INCLUDE_ROOT <dir>]
#                      [OUTSIDE <folder>...] [SEES <dir>...])
#
# The folders outside the layered trees are checked by ztkdm_check_folders
# (<project root>), with the rules of ZTKDM_FOLDER_RULES below.
#
# In a project: include() this file, then ztkdm_check_layers(<root>).
# As a script:  cmake -DROOT=<root> [-DLAYERS=a,b,...] [-DINCLUDE_ROOT=<dir>]
#               [-DOUTSIDE=a,b,...] [-DSEES=<dir>,...] -P cmake/LayerCheck.cmake
#          or:  cmake -DFOLDERS=<project root> -P cmake/LayerCheck.cmake
# Either way a violation stops with FATAL_ERROR, one line per forbidden
# include: <file relative to root>:<line>: includes "<header>" (layer <above>
# is above <own>).

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)  # policies of the function below
endif()

set(ZTKDM_LAYERS runtime crypto context channel backends api)

# In a project the globs below are checked again at each build, so a new
# source or folder runs the check again (a script has no build to redo).
set(_ztkdm_glob_depends CONFIGURE_DEPENDS)
if(CMAKE_SCRIPT_MODE_FILE)
  set(_ztkdm_glob_depends "")
endif()

# In a project the check also runs as a build step that depends on the files
# it reads, so an include added to an existing file fails the next build
# without a new configure.
set(_ztkdm_layer_check_script ${CMAKE_CURRENT_LIST_FILE})

# A build step named after <what> (a path under the project) that runs this
# file as a script with the given -D options whenever one of the files in
# the list <read> (those the check read, absolute) changes; a refusal fails
# the build with the check's message. Nothing in script mode.
function(_ztkdm_check_step what read)
  if(CMAKE_SCRIPT_MODE_FILE)
    return()
  endif()
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${what})
  string(MAKE_C_IDENTIFIER "check_includes_${shown}" name)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${_ztkdm_layer_check_script}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${_ztkdm_layer_check_script} ${read}
    COMMENT "Checking the includes of ${shown}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()

# The include lines of every source under <base>/<folder>, as items
# "<source from base>|<line>|<delimiter>|<header>" (delimiter " or <), by
# source name, then line; <out>_read: the sources read, absolute.
function(_ztkdm_includes_of out base folder)
  file(GLOB_RECURSE sources ${_ztkdm_glob_depends} RELATIVE ${base} LIST_DIRECTORIES false
       ${base}/${folder}/*.h ${base}/${folder}/*.hpp ${base}/${folder}/*.inc
       ${base}/${folder}/*.c ${base}/${folder}/*.cpp)
  list(SORT sources)
  set(found "")
  foreach(source IN LISTS sources)
    file(READ ${base}/${source} text)
    # One list item per line. Characters with a meaning in CMake lists
    # (; [ ] \) are dropped first; no include name of this tree uses them.
    string(REGEX REPLACE "[][;\\\\\r]" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(line_no 0)
    foreach(line IN LISTS lines)
      math(EXPR line_no "${line_no} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
        list(APPEND found "${source}|${line_no}|${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
  list(TRANSFORM sources PREPEND ${base}/)
  set(${out}_read "${sources}" PARENT_SCOPE)
endfunction()

# Sets source, source_dir (absolute, under base), line_no, delimiter and
# header from an item of _ztkdm_includes_of.
macro(_ztkdm_unpack_include item base)
  string(REPLACE "|" ";" _parts "${item}")
  list(GET _parts 0 source)
  list(GET _parts 1 line_no)
  list(GET _parts 2 delimiter)
  list(GET _parts 3 header)
  get_filename_component(source_dir ${base}/${source} DIRECTORY)
endmacro()

# The header as the first of the roots (ARGN) that holds it gives it, as an
# absolute path; "" when none does.
function(_ztkdm_find_in_roots out header)
  foreach(root IN LISTS ARGN)
    if(EXISTS ${root}/${header} AND NOT IS_DIRECTORY ${root}/${header})
      get_filename_component(path ${root}/${header} ABSOLUTE)
      set(${out} ${path} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The path of an existing file from the first of the roots (ARGN) it lies
# under; "" when it lies under none.
function(_ztkdm_path_under out absolute)
  set(${out} "" PARENT_SCOPE)
  if(NOT absolute OR NOT EXISTS ${absolute})
    return()
  endif()
  foreach(root IN LISTS ARGN)
    file(RELATIVE_PATH path ${root} ${absolute})
    if(NOT path MATCHES "^\\.\\./")
      set(${out} ${path} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(ztkdm_check_layers root)
  cmake_parse_arguments(C "" "INCLUDE_ROOT" "LAYERS;OUTSIDE;SEES" ${ARGN})
  get_filename_component(root "${root}" ABSOLUTE)
  set(layers ${ZTKDM_LAYERS})
  if(C_LAYERS)
    set(layers ${C_LAYERS})
  endif()
  set(include_root ${root})
  if(C_INCLUDE_ROOT)
    get_filename_component(include_root "${C_INCLUDE_ROOT}" ABSOLUTE)
  endif()
  set(sees "")
  foreach(dir IN LISTS C_SEES)
    get_filename_component(dir "${dir}" ABSOLUTE)
    list(APPEND sees ${dir})
  endforeach()
  set(problems "")

  file(GLOB entries ${_ztkdm_glob_depends} RELATIVE ${root} ${root}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${root}/${entry} AND NOT entry IN_LIST layers)
      string(APPEND problems "\n  ${entry}/: not a known layer (add it to the layer list)")
    endif()
  endforeach()

  set(read "")
  foreach(layer IN LISTS layers)
    list(FIND layers ${layer} own_rank)
    _ztkdm_includes_of(includes ${root} ${layer})
    list(APPEND read ${includes_read})
    foreach(include IN LISTS includes)
      _ztkdm_unpack_include("${include}" ${root})
      # Where the compiler finds it, as a path relative to the include root
      # (base), or to the checked tree for a file beside the including one
      # that lies there and not under the include root.
      set(beside FALSE)
      set(base ${include_root})
      if(delimiter STREQUAL "\"" AND EXISTS ${source_dir}/${header})
        set(beside TRUE)
        get_filename_component(absolute ${source_dir}/${header} ABSOLUTE)
        _ztkdm_path_under(found "${absolute}" ${include_root})
        if(NOT found)
          _ztkdm_path_under(found "${absolute}" ${root})
          set(base ${root})
        endif()
        if(NOT found)
          file(RELATIVE_PATH found ${include_root} ${absolute})
          set(base ${include_root})
        endif()
      else()
        get_filename_component(found ${include_root}/${header} ABSOLUTE)
        file(RELATIVE_PATH found ${include_root} ${found})
      endif()
      # Not a file of this tree: a file of another tree the compiler
      # searches, placed by its path from that tree's root, or a system
      # or library header.
      set(other "")
      if(found MATCHES "^\\.\\./" OR NOT EXISTS ${base}/${found})
        if(found MATCHES "^\\.\\./")
          get_filename_component(absolute ${base}/${found} ABSOLUTE)
        else()
          _ztkdm_find_in_roots(absolute ${header} ${sees})
        endif()
        _ztkdm_path_under(other "${absolute}" ${sees})
      endif()
      if(other)
        string(REGEX REPLACE "/.*" "" entry "${other}")
        if(NOT entry IN_LIST C_OUTSIDE)
          string(APPEND problems
            "\n  ${source}:${line_no}: includes \"${header}\" (${entry} is not a layer here nor one it may use)")
        endif()
        continue()
      endif()
      if(found MATCHES "^\\.\\./")
        if(beside)
          # A relative path out of every tree this one may use: no system
          # header is found that way, only another of the project's files.
          string(APPEND problems
            "\n  ${source}:${line_no}: includes \"${header}\" (outside the trees it may use)")
        endif()
        continue()  # else outside the tree: a system or library header
      endif()
      if(NOT found MATCHES "/")
        # A file at the root: only the public header may be included.
        if(found STREQUAL "sdf.h" OR NOT EXISTS ${base}/${found})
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

  if(problems)
    message(FATAL_ERROR "Layer check of ${root} failed:${problems}")
  endif()

  set(options -DROOT=${root} -DINCLUDE_ROOT=${include_root})
  string(REPLACE ";" "," joined "${layers}")
  list(APPEND options -DLAYERS=${joined})
  foreach(o OUTSIDE SEES)
    if(o STREQUAL "SEES")
      set(values ${sees})
    else()
      set(values ${C_${o}})
    endif()
    if(values)
      string(REPLACE ";" "," joined "${values}")
      list(APPEND options -D${o}=${joined})
    endif()
  endforeach()
  _ztkdm_check_step(${root} "${read}" ${options})
endfunction()

# The folders outside the layered trees, each with what it may include
# beside its own files (paths from the project root): the bridges the SDF
# interface, the shared runtime (wiping, byte cursor) and the BP API; the
# Device binding the SDF interface, the runtime and the bridges' JNI
# helpers; the provider's Windows layer the provider's headers and what the
# provider itself may use. ZTKDM_INCLUDE_ROOTS are the include roots these
# folders' targets are given (ztkdm_runtime makes all of sdf/ one of them),
# in the order an include is looked up; a header none of them holds is a
# system, library or generated one.
set(ZTKDM_INCLUDE_ROOTS src/main/inc sdf bridges)
set(ZTKDM_FOLDER_RULES
  "bridges:sdf/sdf.h,sdf/runtime,src/main/inc/api"
  "device:sdf/sdf.h,sdf/runtime,bridges/jni_support.h,bridges/JNIObjectEx.h"
  "win32:src/main/inc,sdf/runtime,sdf/crypto")

# Checks every source under <project>/<folder> against its rule: each include
# of either form is looked up beside the file (quoted ones), in the folder
# and in ZTKDM_INCLUDE_ROOTS; one found elsewhere in the project than in the
# folder or an allowed path is refused, one line each: <folder>/<file>:<line>:
# includes "<header>" (<path> is not one <folder>/ may use).
function(ztkdm_check_folders project)
  get_filename_component(project "${project}" ABSOLUTE)
  set(roots "")
  foreach(dir IN LISTS ZTKDM_INCLUDE_ROOTS)
    list(APPEND roots ${project}/${dir})
  endforeach()
  set(problems "")
  set(read "")
  foreach(rule IN LISTS ZTKDM_FOLDER_RULES)
    string(REPLACE ":" ";" rule "${rule}")
    list(GET rule 0 folder)
    list(GET rule 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    list(APPEND allowed ${folder})
    _ztkdm_includes_of(includes ${project} ${folder})
    list(APPEND read ${includes_read})
    foreach(include IN LISTS includes)
      _ztkdm_unpack_include("${include}" ${project})
      if(delimiter STREQUAL "\"" AND EXISTS ${source_dir}/${header})
        get_filename_component(absolute ${source_dir}/${header} ABSOLUTE)
      else()
        _ztkdm_find_in_roots(absolute ${header} ${project}/${folder} ${roots})
      endif()
      _ztkdm_path_under(path "${absolute}" ${project})
      if(NOT path)
        continue()  # a system, library or generated header
      endif()
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        if(path STREQUAL prefix OR path MATCHES "^${prefix}/")
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        string(APPEND problems
          "\n  ${source}:${line_no}: includes \"${header}\" (${path} is not one ${folder}/ may use)")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Include check of the folders of ${project} failed:${problems}")
  endif()
  _ztkdm_check_step(${project}/folders "${read}" -DFOLDERS=${project})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(FOLDERS)
    ztkdm_check_folders(${FOLDERS})
    return()
  endif()
  if(NOT ROOT)
    message(FATAL_ERROR "usage: cmake -DROOT=<source root> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(_options)
  foreach(_o LAYERS INCLUDE_ROOT OUTSIDE SEES)
    if(DEFINED ${_o})
      string(REPLACE "," ";" _v "${${_o}}")
      list(APPEND _options ${_o} ${_v})
    endif()
  endforeach()
  ztkdm_check_layers(${ROOT} ${_options})
endif()
