# Warnings, source-path trimming and the platform switches every target shares.

# The options are for the C and C++ compilers only: the Windows version
# resources of the libraries go through windres, which takes none of them.
set(_c_cxx "$<COMPILE_LANGUAGE:C,CXX>")
add_library(ztkdm_options INTERFACE)
target_compile_options(ztkdm_options INTERFACE "$<${_c_cxx}:-Wall;-Wextra;-Wshadow;-Wconversion;\
-Wno-sign-conversion;-Wformat=2;-Wundef;-Wcast-align;-Wnull-dereference;-Werror=return-type>"
  # Log lines name the source file relative to the tree, as "sdf/runtime/log.cpp".
  "$<${_c_cxx}:-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=>")
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(ztkdm_options INTERFACE "$<${_c_cxx}:-Wlogical-op;-Wduplicated-cond>")
endif()
# CI builds with ZTKDM_WERROR=ON: a warning fails the build.
option(ZTKDM_WERROR "Treat compiler warnings as errors" OFF)
if(ZTKDM_WERROR)
  target_compile_options(ztkdm_options INTERFACE "$<${_c_cxx}:-Werror>")
endif()

if(WIN32)
  # Windows 7 (0x0601) is the lowest version the libraries are built for;
  # the ANSI APIs are what the library calls.
  target_compile_definitions(ztkdm_options INTERFACE
    WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

# Hardening of everything built: the stack protector (Linux and Windows; the
# static Windows runtime brings its own), _FORTIFY_SOURCE=2 where the code is
# optimised (it needs optimisation), on Linux read-only relocations bound at
# load (full RELRO, BIND_NOW), on Windows address-space randomisation and
# no-execute data (high-entropy randomisation on x86-64).
option(ZTKDM_HARDEN "Build with the stack protector, _FORTIFY_SOURCE and the hardened link" ON)
if(ZTKDM_HARDEN)
  add_compile_options("$<${_c_cxx}:-fstack-protector-strong>"
                      "$<$<AND:${_c_cxx},$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-fstack-protector-strong)
  if(WIN32)
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      add_link_options(-Wl,--high-entropy-va)
    endif()
  else()
    add_link_options(-Wl,-z,relro,-z,now)
  endif()
endif()

# Sanitizer builds pass ZTKDM_SANITIZE: address,undefined (the asan and fuzz
# presets) or thread (the tsan preset). ThreadSanitizer cannot share a
# process with AddressSanitizer or LeakSanitizer, so that mix is refused here
# rather than by the compiler on every file.
set(ZTKDM_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list")
if(ZTKDM_SANITIZE MATCHES "(^|,)thread(,|$)" AND ZTKDM_SANITIZE MATCHES "(^|,)(address|leak)(,|$)")
  message(FATAL_ERROR "ZTKDM_SANITIZE=${ZTKDM_SANITIZE}: thread does not combine with address or leak")
endif()
if(ZTKDM_SANITIZE)
  add_compile_options(-fsanitize=${ZTKDM_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZTKDM_SANITIZE})
endif()

# Export lists: one text file of names per shared library is turned into the
# ELF version script and the Windows module-definition file, so that nm -D
# and the DLL export table show exactly those names.
function(ztkdm_export_list target list_file)
  file(STRINGS ${list_file} _lines)
  set(_names "")
  foreach(_l IN LISTS _lines)
    string(STRIP "${_l}" _l)
    if(_l STREQUAL "" OR _l MATCHES "^#")
      continue()
    endif()
    list(APPEND _names ${_l})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  if(WIN32)
    set(_def "LIBRARY ${target}\nEXPORTS\n")
    foreach(_n IN LISTS _names)
      string(APPEND _def "    ${_n}\n")
    endforeach()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.def "${_def}")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    # Without this, ld exports every symbol when the .def lists none.
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  else()
    set(_map "{\n")
    if(_names)
      string(APPEND _map "  global:\n")
      foreach(_n IN LISTS _names)
        string(APPEND _map "    ${_n};\n")
      endforeach()
    endif()
    string(APPEND _map "  local:\n    *;\n};\n")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.map "${_map}")
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    if(NOT ZTKDM_SANITIZE)
      # Sanitizer runtimes are resolved from the executable, so only plain builds check this.
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
      ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  endif()
  set_property(TARGET ${target} PROPERTY ZTKDM_EXPORT_NAMES "${_names}")
endfunction()
