# GoogleTest for every build: the packaged library natively, built from the
# Debian sources for cross and sanitizer builds (so it matches the target
# and the instrumentation).
include(GoogleTest)

if(CMAKE_CROSSCOMPILING OR VE_SANITIZE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # gtest's own sources do not build warning-free under our flags
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
  add_library(ve_gtest INTERFACE)
  target_link_libraries(ve_gtest INTERFACE gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  add_library(ve_gtest INTERFACE)
  target_link_libraries(ve_gtest INTERFACE GTest::gtest GTest::gtest_main)
endif()

# How a test command is run on the build's target (qemu-arm for cross builds).
set(VE_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")

# ve_add_gtest(<name> SOURCES <src...> LIBS <lib...> [LABELS <label...>])
# One test executable; each test case becomes its own CTest test, listed when
# ctest runs (so cross builds list them under qemu at test time).
function(ve_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ve_test_support ve_gtest Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS unit TIMEOUT 300)
  # Further labels are set by a script that ctest runs after the discovery:
  # a list passed through PROPERTIES above loses its separators on the way,
  # and the second label would be read as a property name.
  if(A_LABELS)
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_file}
         "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"unit;${A_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  endif()
endfunction()

# The native switch stand-in that tests start (cross builds run the host's).
if(CMAKE_CROSSCOMPILING)
  if(NOT VE_NATIVE_TOOLS_DIR)
    message(FATAL_ERROR "cross builds need -DVE_NATIVE_TOOLS_DIR=<native build dir>")
  endif()
  set(VE_SIM_PATH "${VE_NATIVE_TOOLS_DIR}/sim/switch_sim")
else()
  set(VE_SIM_PATH "${CMAKE_BINARY_DIR}/sim/switch_sim")
endif()
