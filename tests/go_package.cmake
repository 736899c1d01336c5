# cmake -P go_package.cmake: the Go package (go/) against the build under test, as
# a user of the installed library builds it: installs the build into WORK_DIR/prefix,
# then runs go vet and go test in the package's directory with that prefix's
# pkg-config file, the known-answer vectors KAT and the installed key tool. Go's
# caches live under WORK_DIR, and nothing is downloaded (GOPROXY=off).
# Variables: those of install_library.cmake, GO and KAT.

include(${CMAKE_CURRENT_LIST_DIR}/consumer/install_library.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
csidh_install_library(${BUILD_KIND} ${prefix})

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib) # for a shared library; the test programs have no run path
set(ENV{CSIDH_KEYTOOL} ${prefix}/bin/csidh-keytool)
set(ENV{CSIDH_KAT} ${KAT})
set(ENV{GOCACHE} ${WORK_DIR}/go-cache)
set(ENV{GOPATH} ${WORK_DIR}/go-path)
set(ENV{GOPROXY} off)
set(ENV{GOFLAGS} -mod=mod)
set(ENV{CGO_ENABLED} 1)
set(ENV{CC} gcc)
foreach(command "vet;./..." "test;-count=1;./...")
  execute_process(COMMAND ${GO} ${command} WORKING_DIRECTORY ${PROJECT_DIR}/go RESULT_VARIABLE rc)
  if(NOT rc STREQUAL "0")
    list(JOIN command " " shown)
    message(FATAL_ERROR "go ${shown} exited with ${rc}")
  endif()
endforeach()
