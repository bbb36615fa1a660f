# The components of a build without the fast-signing library (Windows, Linux
# i386), each installed alone into an empty prefix, hold exactly their files
# (the README's install table): the libraries, the jars but the fast-signing
# one (each also under its unversioned name: a copy on Windows, a link on
# Linux), and in devel the header, pkg-config file, CMake package and, on
# Windows, the four DLLs' import libraries, on Linux the BP API and the link
# libztkdm.so; on Linux the development cards where they are built.
# -DBUILD=<build dir> -DPREFIX=<scratch folder> -DVERSION=<project version>
# -DWINDOWS=<bool> -DDEVCARDS=<bool>
set(_java "")
foreach(_jar IN ITEMS device xcv5580 xcv4470 holders)
  list(APPEND _java share/java/ztkdm-${_jar}.jar share/java/ztkdm-${_jar}-${VERSION}.jar)
endforeach()
set(_devel include/ztkdm/sdf.h lib/pkgconfig/ztkdm.pc
    lib/cmake/ztkdm/ztkdmConfig.cmake lib/cmake/ztkdm/ztkdmConfigVersion.cmake
    lib/cmake/ztkdm/ztkdmTargets.cmake lib/cmake/ztkdm/ztkdmTargets-CONFIG.cmake)
set(_devcards "")
if(WINDOWS)
  set(_runtime bin/ztkdm.dll bin/XCV4470JniNativeImpl.dll)
  set(_jni bin/device.dll bin/XCV5580JniNativeImpl.dll bin/XCV4470JniNativeImpl.dll)
  list(APPEND _devel lib/libztkdm.dll.a lib/libdevice.dll.a lib/libXCV5580JniNativeImpl.dll.a
       lib/libXCV4470JniNativeImpl.dll.a)
else()
  set(_runtime lib/libztkdm.so.3 lib/libztkdm.so.${VERSION} lib/libXCV4470JniNativeImpl.so)
  set(_jni lib/libdevice.so lib/libXCV5580JniNativeImpl.so lib/libXCV4470JniNativeImpl.so)
  list(APPEND _devel lib/libztkdm.so include/ztkdm/bp.h include/ztkdm/platform/BPExport.h
       include/ztkdm/platform/DASError.h lib/pkgconfig/ztkdm-bp.pc)
  foreach(_header IN ITEMS BP BPAsym BPHash BPKeyAgreement BPKeys BPMaintenance)
    list(APPEND _devel include/ztkdm/api/${_header}.h)
  endforeach()
  if(DEVCARDS)
    set(_devcards bin/cardsim lib/libfpgasim.so share/ztkdm/cardsim/dev.ini)
  endif()
endif()

foreach(_component IN ITEMS runtime jni java devel devcards)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                          --component ${_component}
                  OUTPUT_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${_component} failed")
  endif()
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
  # The CMake package's per-configuration file is named after the build type.
  list(TRANSFORM _files REPLACE "ztkdmTargets-[a-z]+\\.cmake$" "ztkdmTargets-CONFIG.cmake")
  list(SORT _files)
  set(_wanted ${_${_component}})
  list(SORT _wanted)
  if(NOT "${_files}" STREQUAL "${_wanted}")
    string(REPLACE ";" "\n  " _files "${_files}")
    string(REPLACE ";" "\n  " _wanted "${_wanted}")
    message(SEND_ERROR "component ${_component} installs\n  ${_files}\ninstead of\n  ${_wanted}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
