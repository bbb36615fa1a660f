# What is shipped and how: the shipped shared libraries' place in the build
# tree, their RUNPATH, their Windows version resource, split debug
# information, and the install rules by component:
#
#   runtime   the SDF library and the BP provider (libXCV4470JniNativeImpl)
#   jni       the four libraries a JVM loads (the BP provider's library is one)
#   java      the jars of the declaring classes and holders, in share/java
#   devel     sdf.h, ztkdm.pc, the CMake package (find_package(ztkdm)), the
#             link-time name of libztkdm.so and the Windows import libraries;
#             on Linux also the BP provider's C headers (bp.h) and ztkdm-bp.pc
#   devcards  the card stand-ins and a development profile
#   debuginfo the split debug information (<file>.debug in .debug/) of the
#             shipped libraries and programs, only when asked for by name
include(GNUInstallDirs)

option(ZTKDM_SPLIT_DEBUG
       "Build with debug information and move it out of each shipped library into <file>.debug" OFF)
if(ZTKDM_SPLIT_DEBUG)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-g>")
endif()

# On Linux the shipped libraries sit in one directory of the build tree, as
# they do installed: a library that needs another of ours finds it through
# RUNPATH $ORIGIN alone, in the build tree as installed, and no library
# carries a path of the build tree.
set(ZTKDM_LIBRARY_DIR ${CMAKE_BINARY_DIR}/lib)

set(ZTKDM_VERSION_RC_IN ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

# The fast-signing library (bridges/) is built for Linux x86-64 alone, where
# the outside signing client it loads exists; its jar is installed only there.
if(NOT WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZTKDM_FAST_SIGNING ON)
else()
  set(ZTKDM_FAST_SIGNING OFF)
endif()

# The pkg-config files find the prefix from their own place (the way up
# from lib/pkgconfig), so the install can go under any --prefix. Each gives
# both include folders: include/ztkdm for <sdf.h>, include for <ztkdm/sdf.h>.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY
           ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig OUTPUT_VARIABLE ZTKDM_PC_UP)
# The include folders an installed CMake target gives, the same two.
set(ZTKDM_INSTALL_INCLUDE_DIRS ${CMAKE_INSTALL_INCLUDEDIR}/ztkdm ${CMAKE_INSTALL_INCLUDEDIR})

# ztkdm_split_debug(<target> <debug folder>): with ZTKDM_SPLIT_DEBUG the
# target's debug information goes to <file>.debug beside it, which keeps only
# a link to it (its name and checksum); the .debug file is installed in the
# folder with the component debuginfo.
function(ztkdm_split_debug target debug_dir)
  if(NOT ZTKDM_SPLIT_DEBUG)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${debug_dir}
          COMPONENT debuginfo EXCLUDE_FROM_ALL)
endfunction()

# ztkdm_ship_program(<target> COMPONENT <component>): a program shipped in
# bin/ (Linux), as the libraries are: no RUNPATH, its debug information
# split off, and in the check of what is shipped (tests/exports).
function(ztkdm_ship_program target)
  cmake_parse_arguments(S "" "COMPONENT" "" ${ARGN})
  if(NOT S_COMPONENT OR S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ztkdm_ship_program(${target} COMPONENT <component>)")
  endif()
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH ""
    ZTKDM_RUNPATH "")
  set_property(GLOBAL APPEND PROPERTY ZTKDM_SHIPPED_BINARIES ${target})
  ztkdm_split_debug(${target} ${CMAKE_INSTALL_BINDIR}/.debug)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${S_COMPONENT})
endfunction()

# ztkdm_ship_library(<target> COMPONENTS <component...> DESCRIPTION <text>
#                    [ORIGIN] [EXPORT <export set>])
# ORIGIN: the library needs another of ours (RUNPATH $ORIGIN).
function(ztkdm_ship_library target)
  cmake_parse_arguments(S "ORIGIN" "DESCRIPTION;EXPORT" "COMPONENTS" ${ARGN})
  if(NOT S_COMPONENTS OR NOT S_DESCRIPTION OR S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ztkdm_ship_library(${target} COMPONENTS ... DESCRIPTION ... [ORIGIN] "
                        "[EXPORT set]) (got: ${S_UNPARSED_ARGUMENTS})")
  endif()
  if(WIN32)
    # The version resource: file and product version from the project's.
    get_target_property(_name ${target} OUTPUT_NAME)
    if(NOT _name)
      set(_name ${target})
    endif()
    set(ZTKDM_RC_FILE_NAME "${_name}.dll")
    set(ZTKDM_RC_DESCRIPTION "${S_DESCRIPTION}")
    set(ZTKDM_RC_INTERNAL_NAME "${_name}")
    configure_file(${ZTKDM_VERSION_RC_IN} ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    set(_debug_dir ${CMAKE_INSTALL_BINDIR}/.debug)
  else()
    set(_runpath "")
    if(S_ORIGIN)
      set(_runpath "$ORIGIN")
    endif()
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${ZTKDM_LIBRARY_DIR}
      BUILD_WITH_INSTALL_RPATH ON
      INSTALL_RPATH "${_runpath}"
      ZTKDM_RUNPATH "${_runpath}")
    # For the check of every shipped library's RUNPATH and paths (tests/exports).
    set_property(GLOBAL APPEND PROPERTY ZTKDM_SHIPPED_BINARIES ${target})
    set(_debug_dir ${CMAKE_INSTALL_LIBDIR}/.debug)
  endif()

  ztkdm_split_debug(${target} ${_debug_dir})

  foreach(_c IN LISTS S_COMPONENTS)
    set(_export "")
    if(S_EXPORT)
      set(_export EXPORT ${S_EXPORT})
    endif()
    install(TARGETS ${target} ${_export}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_c} NAMELINK_COMPONENT devel
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_c}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT devel)
    # An export set takes the target once.
    set(S_EXPORT "")
  endforeach()
endfunction()
