# Cross toolchain for the Windows installer: x86_64-w64-mingw32 with the -posix
# compilers (std::thread and friends), linked fully static so that the executables
# need no DLLs beside them. Tests run under Wine as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESS_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESS_MINGW_TRIPLE})

# The Windows builds of OpenSSL, utf8proc, libspng and Qt that scripts/windows-deps
# makes: their prefix (its --print-prefix), given as -DTESS_WINDEPS_PREFIX=... or in the
# environment. It is searched as one more root, and pkg-config sees its .pc files and
# the mingw ones, never the host's.
if(NOT DEFINED TESS_WINDEPS_PREFIX AND DEFINED ENV{TESS_WINDEPS_PREFIX})
  set(TESS_WINDEPS_PREFIX "$ENV{TESS_WINDEPS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESS_WINDEPS_PREFIX)
list(APPEND CMAKE_FIND_ROOT_PATH ${TESS_WINDEPS_PREFIX})
set(_tess_pc_dirs)
foreach(_p IN LISTS TESS_WINDEPS_PREFIX)
  list(APPEND _tess_pc_dirs ${_p}/lib/pkgconfig)
endforeach()
list(APPEND _tess_pc_dirs /usr/${TESS_MINGW_TRIPLE}/lib/pkgconfig)
string(REPLACE ";" ":" _tess_pc_dirs "${_tess_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_tess_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Prefer libz.a over the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
