# A Windows build's components, each installed alone into an empty prefix,
# hold exactly their files (the README's install table): the DLLs, the jars
# (each also under its unversioned name, a copy), and in devel the header,
# pkg-config file, CMake package and the four DLLs' import libraries.
# -DBUILD=<build dir> -DPREFIX=<scratch folder> -DVERSION=<project version>
set(_runtime bin/ztkdm.dll bin/XCV4470JniNativeImpl.dll)
set(_jni bin/device.dll bin/XCV5580JniNativeImpl.dll bin/XCV4470JniNativeImpl.dll)
set(_java "")
foreach(_jar IN ITEMS device xcv5580 xcv4470 holders)
  list(APPEND _java share/java/ztkdm-${_jar}.jar share/java/ztkdm-${_jar}-${VERSION}.jar)
endforeach()
set(_devel include/ztkdm/sdf.h lib/pkgconfig/ztkdm.pc
    lib/cmake/ztkdm/ztkdmConfig.cmake lib/cmake/ztkdm/ztkdmConfigVersion.cmake
    lib/cmake/ztkdm/ztkdmTargets.cmake lib/cmake/ztkdm/ztkdmTargets-CONFIG.cmake
    lib/libztkdm.dll.a lib/libdevice.dll.a lib/libXCV5580JniNativeImpl.dll.a
    lib/libXCV4470JniNativeImpl.dll.a)
set(_devcards "")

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
