# The peer link's libraries for the Windows cross build. OpenSSL 3, utf8proc and libspng
# come from TESS_WINDEPS_PREFIX, a prefix (include/, lib/) that the Windows dependency
# build fills; zlib and the system libraries from the mingw packages; nlohmann-json is
# the host's headers (tess_json). Without the prefix the peer link is not built.
set(TESS_WINDEPS_PREFIX "" CACHE PATH "Prefix of the cross-built Windows dependencies")

# True when the dependencies are there to build the peer link for Windows.
function(tess_windows_peer_link_possible out)
  if(TESS_WINDEPS_PREFIX AND EXISTS ${TESS_WINDEPS_PREFIX}/include/openssl/ssl.h)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A static library of the prefix as the imported target <target>: its header, the
# library's names in order of preference, and the definitions a static use needs.
function(tess_windows_static target header)
  cmake_parse_arguments(D "" "" "NAMES;DEFINES;LIBS" ${ARGN})
  string(MAKE_C_IDENTIFIER ${target} var)
  find_path(${var}_INCLUDE ${header} PATHS ${TESS_WINDEPS_PREFIX}/include NO_DEFAULT_PATH REQUIRED)
  find_library(${var}_LIBRARY NAMES ${D_NAMES} PATHS ${TESS_WINDEPS_PREFIX}/lib NO_DEFAULT_PATH
               REQUIRED)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${${var}_INCLUDE}
    INTERFACE_LINK_LIBRARIES "${${var}_LIBRARY};${D_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${D_DEFINES}")
endfunction()

# Defines the targets the peer link links on Linux (OpenSSL::SSL, OpenSSL::Crypto,
# ZLIB::ZLIB, Threads::Threads, PkgConfig::UTF8PROC, PkgConfig::SPNG,
# nlohmann_json::nlohmann_json) from the Windows libraries.
macro(tess_windows_dependencies)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TESS_WINDEPS_PREFIX})
  set(OPENSSL_ROOT_DIR ${TESS_WINDEPS_PREFIX})
  set(OPENSSL_USE_STATIC_LIBS ON)
  find_package(OpenSSL 3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
  # What a static OpenSSL needs of the system.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ws2_32 crypt32 user32 advapi32)
  tess_windows_static(PkgConfig::UTF8PROC utf8proc.h NAMES utf8proc_static utf8proc
                      DEFINES UTF8PROC_STATIC)
  # zlib by name: the target would be folded into its first mention, before libspng.
  tess_windows_static(PkgConfig::SPNG spng.h NAMES spng_static spng DEFINES SPNG_STATIC
                      LIBS -lz)
  if(NOT TARGET nlohmann_json::nlohmann_json)
    add_library(nlohmann_json::nlohmann_json ALIAS tess_json)
  endif()
endmacro()
