# A project that runs the layer check runs it again at the next build when a
# source is added or an existing one changes: configures and builds a small
# project whose tree passes, adds a source that includes a layer above its
# own and expects the next build to fail in the check; removes it (the build
# passes again), then adds such an include to an existing source, which no
# configure sees, and expects the next build to fail as well.
# -DCHECK=<LayerCheck.cmake> -DSCRATCH=<directory> -DGENERATOR=<generator>
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/source/tree/low ${SCRATCH}/source/tree/high)
file(WRITE ${SCRATCH}/source/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(layer_rerun NONE)
include(${CHECK})
ztkdm_check_layers(\${CMAKE_CURRENT_SOURCE_DIR}/tree LAYERS low high)
")
file(WRITE ${SCRATCH}/source/tree/low/a.h "#pragma once\n")
file(WRITE ${SCRATCH}/source/tree/high/b.h "#pragma once\n#include \"low/a.h\"\n")

function(run what expect)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "pass" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  elseif(expect STREQUAL "fail" AND rc EQUAL 0)
    message(FATAL_ERROR "${what} passed:\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Writes <file> (under the tree) with an upward include on its line 2 and
# expects the next build to fail in the check, naming that line.
function(expect_refused_build what file)
  file(WRITE ${SCRATCH}/source/tree/${file} "#pragma once\n#include \"high/b.h\"\n")
  run("building after ${what}" fail ${CMAKE_COMMAND} --build ${SCRATCH}/build)
  if(NOT out MATCHES "${file}:2: includes \"high/b.h\" \\(layer high is above low\\)")
    message(FATAL_ERROR "the build failed, but not in the layer check:\n${out}")
  endif()
endfunction()

run("configuring the passing tree" pass
    ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SCRATCH}/source -B ${SCRATCH}/build)
run("building the passing tree" pass ${CMAKE_COMMAND} --build ${SCRATCH}/build)
expect_refused_build("a source with an upward include was added" low/c.h)
file(REMOVE ${SCRATCH}/source/tree/low/c.h)
run("building after that source was removed" pass ${CMAKE_COMMAND} --build ${SCRATCH}/build)
expect_refused_build("an existing source got an upward include" low/a.h)
file(REMOVE_RECURSE ${SCRATCH})
