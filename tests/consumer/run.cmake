# cmake -P run.cmake: installs the build BUILD_DIR (configuration CONFIG) into a
# fresh prefix under WORK_DIR, then configures, builds and runs the consumer project
# SOURCE_DIR against it with the same generator, compiler and flags.
# Variables: BUILD_DIR CONFIG WORK_DIR SOURCE_DIR GENERATOR CXX_COMPILER CXX_FLAGS
# LINKER_FLAGS EXPECTED_VERSION EXPECTED_FP_ASM.

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG} --prefix ${prefix}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
                        -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
                        -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -DCSIDH_EXPECTED_FP_ASM=${EXPECTED_FP_ASM}
                        -DCSIDH_EXPECTED_VERSION=${EXPECTED_VERSION}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --config ${CONFIG} COMMAND_ERROR_IS_FATAL ANY)

foreach(program consumer_cmake consumer_pkgconfig)
  execute_process(COMMAND ${build}/${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0" OR NOT out STREQUAL "shared secrets agree\n")
    message(FATAL_ERROR "${program} exited with ${rc}:\n${out}${err}")
  endif()
  message(STATUS "${program}: ${out}")
endforeach()
