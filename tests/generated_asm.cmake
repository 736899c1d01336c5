# Runs the assembly generator for one parameter set and fails when its output
# differs from the committed file.
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${BITS} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} ${BITS} failed with status ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} writes; regenerate it:\n"
                      "  python3 tools/fp_x86_64.py ${BITS} > src/fp${BITS}_x86_64.S")
endif()
