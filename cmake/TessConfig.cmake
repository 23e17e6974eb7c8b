# One INTERFACE target carries the language standard, the warnings, the debug
# assertions, the Windows defines and the sanitizer flags; every target links it PRIVATE.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Debug CACHE STRING "" FORCE)
endif()

add_library(tess_build_config INTERFACE)
target_compile_features(tess_build_config INTERFACE cxx_std_23)
target_compile_options(tess_build_config INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
  $<$<BOOL:${TESS_WERROR}>:-Werror>)
target_compile_definitions(tess_build_config INTERFACE
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
if(WIN32)
  target_compile_definitions(tess_build_config INTERFACE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # GCC 12 at -O3 reports overlapping, oversized and out-of-bounds copies and members
  # read before they are set inside libstdc++'s own string code, which it cannot prove
  # unreachable; the Windows build is the optimised one.
  target_compile_options(tess_build_config INTERFACE -Wno-restrict -Wno-stringop-overflow
                                                     -Wno-array-bounds -Wno-maybe-uninitialized)
  # libstdc++ 12 builds std::binary_semaphore, which every std::stop_callback waits on when
  # it ends while its callback runs, on its atomic wait; without a futex (Windows) that
  # wait can miss its wake-up and hang for good. The POSIX semaphore of winpthreads has
  # no such gap.
  target_compile_definitions(tess_build_config INTERFACE _GLIBCXX_USE_POSIX_SEMAPHORE=1)
endif()

if(TESS_FUZZ)
  # libFuzzer coverage in every target; the fuzz entry points add the fuzzer's main.
  set(_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
           -fno-sanitize-recover=all)
  # clang flags libstdc++ 12's own use of get_temporary_buffer (std::stable_sort).
  target_compile_options(tess_build_config INTERFACE -Wno-deprecated-declarations)
elseif(TESS_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
elseif(TESS_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TESS_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TESS_SANITIZE must be empty, address or thread")
endif()
if(_san)
  target_compile_options(tess_build_config INTERFACE ${_san})
  target_link_options(tess_build_config INTERFACE ${_san})
endif()

# Header-only helpers shared by every Qt-free layer (error values, formatter, owners).
add_library(tess_common INTERFACE)
target_include_directories(tess_common INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../common)

# nlohmann-json for every configuration: header-only, so a cross build uses the host's
# headers through a folder that exposes just them, not all of /usr/include.
if(CMAKE_CROSSCOMPILING)
  find_path(TESS_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(_json_shim ${CMAKE_BINARY_DIR}/tess-json-include)
  file(MAKE_DIRECTORY ${_json_shim})
  file(CREATE_LINK ${TESS_JSON_DIR}/nlohmann ${_json_shim}/nlohmann SYMBOLIC)
  add_library(tess_json INTERFACE)
  target_include_directories(tess_json SYSTEM INTERFACE ${_json_shim})
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(tess_json INTERFACE)
  target_link_libraries(tess_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# The linker. Many test executables link OpenSSL, Qt and debug info, which the default
# linker takes seconds each for: mold where it is installed (scripts/setup), lld for the
# Windows cross build (mold writes ELF only), else the toolchain's own.
set(TESS_LINKER "auto" CACHE STRING "Linker: auto, mold, lld, or default")
if(TESS_LINKER STREQUAL "auto")
  include(CheckLinkerFlag)
  set(_candidates mold lld)
  if(WIN32)
    set(_candidates lld)
  endif()
  set(TESS_LINKER default)
  foreach(_ld IN LISTS _candidates)
    check_linker_flag(CXX -fuse-ld=${_ld} TESS_HAS_LD_${_ld})
    if(TESS_HAS_LD_${_ld})
      set(TESS_LINKER ${_ld})
      break()
    endif()
  endforeach()
endif()
if(NOT TESS_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${TESS_LINKER})
endif()
# mold hands the finished file over and then closes it in a child of its own: a test
# discovery run right after the link could meet it still open ("Text file busy").
if(TESS_LINKER STREQUAL "mold")
  add_link_options(-Wl,--no-fork)
endif()

include(TessCompile)  # precompiled headers and unity builds, given at the end of the tree
