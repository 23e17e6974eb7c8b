# How the project's targets compile. Most of the build time of a file here goes into
# parsing the standard library, GoogleTest and Qt and into instantiating their templates,
# so once the whole tree is configured (tess_tune_targets, deferred to the end of the
# top-level directory) every target that links tess_build_config gets:
#
# Precompiled headers (TESS_PCH), the one of its kind:
#   std      the standard library headers most files use
#   test     std + GoogleTest (targets that link GTest)
#   qt       std + the common Qt Core/Gui/Widgets headers (targets that link Qt Widgets)
#   qt_test  qt + GoogleTest
# One small host target per kind builds the header; the other targets reuse it
# (REUSE_FROM), so a one-file test executable costs no header of its own. Reuse needs the
# same compile flags: the Qt kinds are separate because Qt brings -fPIC, a target that
# takes other flags from what it links (a pkg-config module's) gets a header of its own,
# and one that links Qt without Widgets gets none. The compiler checks that a header was
# made with matching flags (-Winvalid-pch, an error with TESS_WERROR).
#
# Unity builds (TESS_UNITY): a target with several files compiles them in batches, each
# batch as one file, so shared headers are parsed and their templates instantiated once a
# batch. Names local to a file (an anonymous namespace, static) must then be unique
# within its target; a file whose names clash with another's is kept out with
#   set_source_files_properties(f.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# next to its target.
option(TESS_PCH "Precompiled headers for every target" ON)
option(TESS_UNITY "Unity builds for every target with several files" ON)

set(TESS_PCH_STD
  <algorithm> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <expected> <filesystem> <fstream> <functional>
  <future> <map> <memory> <mutex> <optional> <set> <span> <stop_token> <string>
  <string_view> <system_error> <thread> <utility> <vector>)
set(TESS_PCH_TEST <gtest/gtest.h>)
set(TESS_PCH_QT
  <QApplication> <QBoxLayout> <QCoreApplication> <QDir> <QFileInfo> <QGuiApplication>
  <QImage> <QMimeData> <QObject> <QPainter> <QPointer> <QString> <QStringList> <QTimer>
  <QUrl> <QWidget>)

# What `target` takes usage requirements (flags, definitions) from: everything it links
# itself, then what those pass on (a dependency's private links, LINK_ONLY, pass on
# nothing to compile with). Sets <out>_names and <out>_flags; <out>_flags holds the
# interface definitions and options of the targets visible here.
function(_tess_pch_usage target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  set(seen)
  set(flags)
  while(TRUE)
    list(LENGTH queue left)  # not while(queue): a list that ends in -NOTFOUND is false
    if(left EQUAL 0)
      break()
    endif()
    list(POP_FRONT queue raw)
    if(raw MATCHES "^::@")  # CMake's marker for links made from another directory
      continue()
    endif()
    _tess_link_item("${raw}" cur)
    if(cur IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${cur}")
    if(NOT TARGET ${cur})
      continue()
    endif()
    get_target_property(aliased ${cur} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    foreach(p INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(v ${cur} ${p})
      if(v AND NOT cur STREQUAL "tess_build_config")  # the hosts link it too
        list(APPEND flags ${v})
      endif()
    endforeach()
    get_target_property(iface ${cur} INTERFACE_LINK_LIBRARIES)
    if(NOT iface)
      continue()
    endif()
    foreach(item IN LISTS iface)
      if(NOT item MATCHES "^\\$<LINK_ONLY:")
        list(APPEND queue "${item}")
      endif()
    endforeach()
  endwhile()
  set(${out}_names ${seen} PARENT_SCOPE)
  set(${out}_flags ${flags} PARENT_SCOPE)
endfunction()

# Every target defined below `dir`.
function(_tess_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tess_pch_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The header list of a kind, for target_precompile_headers.
function(_tess_pch_headers kind out)
  set(headers ${TESS_PCH_STD})
  if(kind MATCHES "^qt")
    list(APPEND headers ${TESS_PCH_QT})
  endif()
  if(kind MATCHES "test$")
    list(APPEND headers ${TESS_PCH_TEST})
  endif()
  list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(_tess_pch_host kind)
  set(host tess_pch_${kind})
  if(TARGET ${host})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/tess_pch/${kind}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The host of the ${kind} precompiled header.\n")
  add_library(${host} OBJECT ${src})
  target_link_libraries(${host} PRIVATE tess_build_config)
  if(kind MATCHES "^qt")
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
    target_link_libraries(${host} PRIVATE Qt6::Widgets)
  endif()
  if(kind MATCHES "test$")
    target_link_libraries(${host} PRIVATE GTest::gtest)
  endif()
  _tess_pch_headers(${kind} headers)
  target_precompile_headers(${host} PRIVATE ${headers})
endfunction()

# Definitions and options that the hosts carry too, or that no precompiled header reads.
set(TESS_PCH_SAME_FLAGS "^-fPIC$" "^-DGTEST_HAS_PTHREAD=[01]$" "QT_[A-Z0-9_]+" "JSON_[A-Z_]+=")

# Called once at the end of the top-level directory.
function(tess_tune_targets)
  _tess_pch_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR t MATCHES "^tess_pch_")
      continue()
    endif()
    get_target_property(direct ${t} LINK_LIBRARIES)
    if(NOT "tess_build_config" IN_LIST direct)
      continue()  # not built with this project's flags (GoogleTest's own sources)
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources n)
    if(TESS_UNITY AND n GREATER 1)
      set_property(TARGET ${t} PROPERTY UNITY_BUILD ON)
    endif()
    if(NOT TESS_PCH)
      continue()
    endif()
    _tess_pch_usage(${t} use)
    set(qt OFF)
    set(widgets OFF)
    set(test OFF)
    set(own OFF)
    foreach(l IN LISTS use_names)
      if(l MATCHES "^Qt[0-9]*::")
        set(qt ON)
      endif()
      if(l MATCHES "^Qt[0-9]*::Widgets$")
        set(widgets ON)
      endif()
      if(l MATCHES "^GTest::" OR l MATCHES "^(gtest|gtest_main|gmock|gmock_main)$")
        set(test ON)
      endif()
      if(l MATCHES "^PkgConfig::")  # seen only in its own folder: its flags are unknown
        set(own ON)
      endif()
    endforeach()
    foreach(f IN LISTS use_flags)
      set(same OFF)
      foreach(rx IN LISTS TESS_PCH_SAME_FLAGS)
        if(f MATCHES "${rx}")
          set(same ON)
        endif()
      endforeach()
      if(NOT same)
        set(own ON)
      endif()
    endforeach()
    if(qt AND NOT widgets)
      continue()  # Qt without Widgets: the Qt header would not compile here
    endif()
    set(kind std)
    if(widgets)
      set(kind qt)
    endif()
    if(test)
      set(kind ${kind}_test)
      string(REPLACE "std_" "" kind ${kind})
    endif()
    if(own)
      if(n GREATER 1)
        _tess_pch_headers(${kind} headers)
        target_precompile_headers(${t} PRIVATE ${headers})
      endif()
    else()
      _tess_pch_host(${kind})
      set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM tess_pch_${kind})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL tess_tune_targets)
