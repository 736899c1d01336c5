# cmake -P readme.cmake: the "Using the library" section of docs/library.md as a user
# follows it. Installs the build under test into $HOME/.local, with HOME a fresh directory
# under WORK_DIR (the section's first shell block, which must install there, does
# the same from a source tree), writes the section's ```cmake block as
# CMakeLists.txt and its ```cpp block as app.cpp into a directory, and there runs
# each later ```sh block with sh -e; each must succeed without a warning and print
# the program's verdict. The blocks run verbatim; the environment gives CMake, and
# a `c++` first on PATH, the compiler and flags of the build under test, which the
# sanitizer builds need.
# The README's one ```cpp block must be the same program.
# Variables: those of install_library.cmake, DOC (docs/library.md) and README.

include(${CMAKE_CURRENT_LIST_DIR}/install_library.cmake)

set(home ${WORK_DIR}/home)
set(blocks ${WORK_DIR}/blocks)
set(app ${WORK_DIR}/app)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${home} ${blocks} ${app} ${WORK_DIR}/bin)

# The fenced blocks of the section, in order, as blocks/NN.LANG.
execute_process(COMMAND awk -v dir=${blocks} [=[
  /^## / { section = ($0 == "## Using the library"); next }
  !section { next }
  /^```/ {
    if (!open) { open = 1; file = sprintf("%s/%02d.%s", dir, ++n, substr($0, 4)) }
    else { open = 0; close(file) }
    next
  }
  open { print > file }
]=] ${DOC} COMMAND_ERROR_IS_FATAL ANY)
file(GLOB block_files LIST_DIRECTORIES false RELATIVE ${blocks} ${blocks}/*)
list(SORT block_files)
message(STATUS "blocks of \"Using the library\": ${block_files}")

set(cmake_block)
set(cpp_block)
set(install_block)
set(run_blocks)
foreach(block ${block_files})
  if(block MATCHES "\\.cmake$")
    list(APPEND cmake_block ${block})
  elseif(block MATCHES "\\.cpp$")
    list(APPEND cpp_block ${block})
  elseif(block MATCHES "\\.sh$")
    if(cmake_block)
      list(APPEND run_blocks ${block})
    else()
      file(READ ${blocks}/${block} text)
      if(text MATCHES "cmake --install [^\n]*--prefix \"\\$HOME/\\.local\"")
        set(install_block ${block})
      endif()
    endif()
  endif()
endforeach()
list(LENGTH cmake_block n_cmake)
list(LENGTH cpp_block n_cpp)
if(NOT n_cmake EQUAL 1 OR NOT n_cpp EQUAL 1 OR NOT install_block OR NOT run_blocks)
  message(FATAL_ERROR "expected one ```cmake block, one ```cpp block, a ```sh block before them that installs "
                      "into \"$HOME/.local\" and ```sh blocks after them; found ${block_files}")
endif()
configure_file(${blocks}/${cmake_block} ${app}/CMakeLists.txt COPYONLY)
configure_file(${blocks}/${cpp_block} ${app}/app.cpp COPYONLY)

file(READ ${README} readme)
string(REGEX MATCHALL "\n```cpp\n[^`]*```" readme_cpp "${readme}")
file(READ ${blocks}/${cpp_block} doc_cpp)
if(NOT readme_cpp STREQUAL "\n```cpp\n${doc_cpp}```")
  message(FATAL_ERROR "the README's ```cpp block is not the program of ${DOC}'s \"Using the library\"")
endif()

csidh_install_library(${BUILD_KIND} ${home}/.local)

file(WRITE ${WORK_DIR}/bin/c++ "#!/bin/sh\nexec ${CXX_COMPILER} ${CXX_FLAGS} \"$@\" ${LINKER_FLAGS}\n")
file(CHMOD ${WORK_DIR}/bin/c++ PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(ENV{HOME} ${home})
set(ENV{PATH} "${WORK_DIR}/bin:$ENV{PATH}")
set(ENV{CXX} ${CXX_COMPILER})
set(ENV{CXXFLAGS} "${CXX_FLAGS}")
set(ENV{LDFLAGS} "${LINKER_FLAGS}")
set(ENV{CMAKE_GENERATOR} ${GENERATOR})
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{CMAKE_PREFIX_PATH})

foreach(block ${run_blocks})
  file(READ ${blocks}/${block} text)
  execute_process(COMMAND sh -e ${blocks}/${block} WORKING_DIRECTORY ${app} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "0" OR NOT out MATCHES "(^|\n)shared secrets agree\n$")
    message(FATAL_ERROR "the block\n${text}exited with ${rc}:\n${out}${err}")
  endif()
  # A project without cmake_minimum_required or project() still builds, with a warning.
  if(err MATCHES "CMake (Deprecation )?Warning|warning:")
    message(FATAL_ERROR "the block\n${text}warns:\n${err}")
  endif()
  message(STATUS "${block}: ${text}  -> shared secrets agree")
endforeach()
