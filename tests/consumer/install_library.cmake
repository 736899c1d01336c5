# Included by the consumer scripts: csidh_install_library(KIND PREFIX) installs the
# library of KIND (static or shared) into PREFIX. When KIND is the kind of the build
# under test (BUILD_DIR, configuration CONFIG, BUILD_KIND), that build is installed;
# otherwise the project PROJECT_DIR is configured afresh with the other kind, the
# same generator, compiler, flags and field path, built and installed, so that each
# test run checks both kinds.
# Variables: BUILD_DIR CONFIG BUILD_KIND PROJECT_DIR WORK_DIR GENERATOR CXX_COMPILER
# CXX_FLAGS LINKER_FLAGS EXPECTED_FP_ASM.

# Runs a command; its output is shown only when it fails.
function(csidh_run_quietly)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc STREQUAL "0")
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}\nexited with ${rc}:\n${out}")
  endif()
endfunction()

function(csidh_install_library kind prefix)
  if(kind STREQUAL BUILD_KIND)
    set(build_dir ${BUILD_DIR})
  else()
    set(build_dir ${WORK_DIR}/library-${kind})
    if(kind STREQUAL "shared")
      set(shared ON)
    else()
      set(shared OFF)
    endif()
    csidh_run_quietly(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${build_dir} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${CONFIG}
                      -DBUILD_SHARED_LIBS=${shared} -DCSIDH_BUILD_TESTS=OFF -DCSIDH_FP_ASM=${EXPECTED_FP_ASM}
                      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
                      -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS})
    csidh_run_quietly(${CMAKE_COMMAND} --build ${build_dir} --config ${CONFIG})
  endif()
  csidh_run_quietly(${CMAKE_COMMAND} --install ${build_dir} --config ${CONFIG} --prefix ${prefix})
endfunction()
