# cmake -P run.cmake: installs the library of kind KIND (static or shared, see
# install_library.cmake) into a fresh prefix under WORK_DIR, then configures, builds
# and runs the consumer project SOURCE_DIR against it with the same generator,
# compiler and flags. For the shared library it also checks the SONAME, that the
# library exports nothing outside namespace csidh, that the programs load it, and
# that the installed programs run from the prefix. With EXPECTED_PYTHON, the
# installed Python package must import from the prefix and run an exchange.
# Variables: those of install_library.cmake, and KIND SOURCE_DIR EXPECTED_VERSION
# NM READELF EXPECTED_PYTHON PYTHON.

include(${CMAKE_CURRENT_LIST_DIR}/install_library.cmake)

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

csidh_install_library(${KIND} ${prefix})
if(NOT EXISTS ${prefix}/share/doc/csidh/LICENSE)
  message(FATAL_ERROR "the installation has no share/doc/csidh/LICENSE")
endif()
set(man_page ${prefix}/share/man/man1/csidh-keytool.1)
if(EXISTS ${man_page})
  file(STRINGS ${man_page} man_title REGEX "^\\.TH ")
endif()
if(NOT EXISTS ${man_page} OR NOT man_title MATCHES "^\\.TH CSIDH")
  message(FATAL_ERROR "the installation has no manual page share/man/man1/csidh-keytool.1")
endif()

# The C compiler of the C++ compiler's family (g++ → gcc, clang++ → clang, c++ → cc),
# with the same flags, so that sanitizer builds link their runtimes in C too.
get_filename_component(cxx_name ${CXX_COMPILER} NAME)
get_filename_component(cxx_dir ${CXX_COMPILER} DIRECTORY)
string(REPLACE "clang++" "clang" c_name "${cxx_name}")
string(REPLACE "g++" "gcc" c_name "${c_name}")
string(REPLACE "c++" "cc" c_name "${c_name}")
if(cxx_dir)
  set(c_compiler ${cxx_dir}/${c_name})
else()
  set(c_compiler ${c_name})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
                        -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
                        -DCMAKE_C_COMPILER=${c_compiler} -DCMAKE_C_FLAGS=${CXX_FLAGS}
                        -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}
                        -DCSIDH_EXPECTED_FP_ASM=${EXPECTED_FP_ASM} -DCSIDH_EXPECTED_VERSION=${EXPECTED_VERSION}
                        -DCSIDH_EXPECTED_KIND=${KIND}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --config ${CONFIG} COMMAND_ERROR_IS_FATAL ANY)

set(programs consumer_cmake consumer_pkgconfig consumer_c_cmake consumer_c_pkgconfig)
if(KIND STREQUAL "static")
  # The static library inside a shared object: it must be position-independent.
  list(APPEND programs consumer_via_module)
else()
  # The pkg-config flags name only -L, so the loader is told where the library is.
  set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
endif()
foreach(program ${programs})
  execute_process(COMMAND ${build}/${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0" OR NOT out STREQUAL "shared secrets agree\n")
    message(FATAL_ERROR "${program} exited with ${rc}:\n${out}${err}")
  endif()
  message(STATUS "${program}: ${out}")
endforeach()

if(KIND STREQUAL "shared")
  file(GLOB libs LIST_DIRECTORIES false ${prefix}/lib/libcsidh.so*)
  list(SORT libs)
  set(expected ${prefix}/lib/libcsidh.so ${prefix}/lib/libcsidh.so.0 ${prefix}/lib/libcsidh.so.${EXPECTED_VERSION})
  if(NOT libs STREQUAL expected)
    message(FATAL_ERROR "installed ${libs}, expected ${expected}")
  endif()
  set(lib ${prefix}/lib/libcsidh.so.${EXPECTED_VERSION})
  execute_process(COMMAND ${READELF} -d ${lib} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libcsidh\\.so\\.0\\]")
    message(FATAL_ERROR "${lib} lacks the SONAME libcsidh.so.0:\n${dynamic}")
  endif()
  if(dynamic MATCHES "TEXTREL")
    message(FATAL_ERROR "${lib} has text relocations: some code is not position-independent")
  endif()
  foreach(program consumer_cmake consumer_pkgconfig)
    execute_process(COMMAND ${READELF} -d ${build}/${program} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libcsidh\\.so\\.0\\]")
      message(FATAL_ERROR "${program} does not load libcsidh.so.0")
    endif()
  endforeach()
  # Every defined dynamic symbol, demangled, must be a name in namespace csidh or a
  # function of the C interface, and the C interface must be there.
  execute_process(COMMAND ${NM} -D --defined-only -C ${lib} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" symbols "${symbols}")
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(foreign)
  foreach(line IN LISTS symbols)
    # A function template's instance shows its return type first.
    if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] ((bool|void) )?csidh::" AND NOT line MATCHES "^[0-9a-f]+ T csidh_c_[a-z0-9_]+$")
      string(APPEND foreign "  ${line}\n")
    endif()
    # Names of the internal headers (src/*.h), which are not installed.
    if(line MATCHES "csidh::(cofactor_multiples|scrub_stack|isog<|ct_strategy<)")
      string(APPEND foreign "  ${line} (internal)\n")
    endif()
  endforeach()
  if(foreign OR NOT symbols)
    message(FATAL_ERROR "${lib} exports names outside namespace csidh and the C interface (or none):\n${foreign}")
  endif()
  if(NOT symbols MATCHES " T csidh_c_shared(;|$)")
    message(FATAL_ERROR "${lib} does not export the C interface (csidh_c_shared)")
  endif()
  # The installed programs find the library through their RPATH.
  unset(ENV{LD_LIBRARY_PATH})
  execute_process(COMMAND ${prefix}/bin/csidh-keytool --version RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0" OR NOT out STREQUAL "csidh-keytool ${EXPECTED_VERSION}\n")
    message(FATAL_ERROR "the installed csidh-keytool --version exited with ${rc}:\n${out}${err}")
  endif()
endif()

# The Python package as the README says to find it, with no help from
# LD_LIBRARY_PATH: its shared object holds the static library or finds the shared
# one through its run path.
if(EXPECTED_PYTHON)
  unset(ENV{LD_LIBRARY_PATH})
  set(ENV{PYTHONPATH} ${prefix}/lib/python3/dist-packages)
  set(exchange [=[
import csidh
a, b = csidh.PrivateKey.generate(), csidh.PrivateKey.generate()
print(csidh.__file__.startswith(sys.argv[1]), a.shared(b.public(variable_time=True), variable_time=True) == b.shared(a.public(variable_time=True), variable_time=True))
]=])
  execute_process(COMMAND ${PYTHON} -c "import sys\n${exchange}" ${prefix}/ RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0" OR NOT out STREQUAL "True True\n")
    message(FATAL_ERROR "the installed Python package failed (${rc}):\n${out}${err}")
  endif()
  message(STATUS "the installed Python package: ${out}")
endif()
