# tess_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable whose cases are discovered into CTest.
include(GoogleTest)
if(NOT TARGET GTest::gtest_main AND CMAKE_CROSSCOMPILING AND WIN32)
  # No GoogleTest for the target exists as a package: build Debian's sources.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t IN ITEMS gtest gmock gtest_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
    # The framework itself need not be fast, only quick to build.
    target_compile_options(${t} PRIVATE -O0)
  endforeach()
elseif(NOT TARGET GTest::gtest_main)
  find_package(GTest REQUIRED)
endif()

# Under Wine the tests find the DLLs of the Windows libraries (TESS_WINDEPS_PREFIX, see
# cmake/mingw-w64.cmake) and of the mingw runtime that Qt's link to through WINEPATH.
set(TESS_WINEPATH "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_dirs)
  foreach(_p IN LISTS TESS_WINDEPS_PREFIX)
    list(APPEND _dirs ${_p}/bin)
  endforeach()
  foreach(_dll IN ITEMS libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
      OUTPUT_VARIABLE _found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_found}")
      get_filename_component(_found "${_found}" DIRECTORY)
      list(APPEND _dirs ${_found})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  string(REPLACE ";" "\\;" TESS_WINEPATH "${_dirs}")
endif()

# Windows test executables start from tests/support/main_windows.cpp (no error boxes);
# linked as a library, so a test that brings its own main keeps it.
set(TESS_TEST_MAIN GTest::gtest_main)
if(WIN32)
  add_library(tess_test_main_windows STATIC ${PROJECT_SOURCE_DIR}/tests/support/main_windows.cpp)
  target_link_libraries(tess_test_main_windows PRIVATE tess_build_config GTest::gtest)
  set(TESS_TEST_MAIN tess_test_main_windows)
endif()

# Gives every test discovered from target the labels. They go on after discovery:
# gtest_discover_tests flattens a property list on its way to the discovered tests, so
# only the first of several labels would survive.
function(tess_label_discovered target labels)
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
    "foreach(t IN LISTS ${target}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

function(tess_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE tess_build_config ${T_LIBS} GTest::gtest GTest::gmock ${TESS_TEST_MAIN})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Cross builds register the whole executable once; the emulator runs it.
    # Under Wine: the prefix that scripts/test-windows prepares, quiet, no display.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d;WINEPATH=${TESS_WINEPATH}"
      ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:")
  else()
    gtest_discover_tests(${T_NAME}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT})
    tess_label_discovered(${T_NAME} "${T_LABELS}")
  endif()
endfunction()
