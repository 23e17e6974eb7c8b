# The layering check: each part of the code base may link only what lies below it.
# Rules are checked at configure time, once every target exists, so a stray link fails
# the build before anything compiles:
#
#   tess_forbid_links(TARGET t FORBID regex... WHY text [OPTIONAL])
#
# walks everything t links, directly or through other targets (private links included:
# a static library's private dependencies end up in the final program), and stops the
# configuration when a target or library name in that closure matches one of the
# regular expressions. OPTIONAL skips a target that does not exist (yet, or in this
# configuration); without it a missing target is an error, so a renamed target cannot
# silently drop its rule.

# Qt, however it is linked: imported targets (Qt6::Widgets) or library files.
set(TESS_QT_ANY "^Qt[0-9]*::" "(^|/|-l)(lib)?Qt[0-9]+[A-Za-z]*([.]|$)")
set(TESS_QT_WIDGETS "^Qt[0-9]*::Widgets$" "(^|/|-l)(lib)?Qt[0-9]+Widgets([.]|$)")

# One entry of a link list as a target or library name: generator expressions that only
# select or wrap (LINK_ONLY, BUILD_INTERFACE, a condition) are peeled off.
function(_tess_link_item item out)
  set(prev "")
  while(NOT item STREQUAL prev)
    set(prev "${item}")
    string(REGEX REPLACE "^\\$<(LINK_ONLY|BUILD_INTERFACE|BUILD_LOCAL_INTERFACE):(.*)>$" "\\2"
           item "${item}")
    string(REGEX REPLACE "^\\$<\\$<[^>]*>:(.*)>$" "\\1" item "${item}")
  endwhile()
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

function(tess_forbid_links)
  cmake_parse_arguments(L "OPTIONAL" "TARGET;WHY" "FORBID" ${ARGN})
  if(NOT TARGET ${L_TARGET})
    if(L_OPTIONAL)
      return()
    endif()
    message(FATAL_ERROR "layers: no target ${L_TARGET} to check (${L_WHY})")
  endif()

  # Breadth-first over the link closure; `via_<name>` keeps how each name was reached.
  set(queue ${L_TARGET})
  set(seen ${L_TARGET})
  set(via_${L_TARGET} ${L_TARGET})
  while(queue)
    list(POP_FRONT queue cur)
    set(links)
    if(TARGET ${cur})
      get_target_property(aliased ${cur} ALIASED_TARGET)
      if(aliased)
        list(APPEND links ${aliased})
      else()
        get_target_property(imported ${cur} IMPORTED)
        get_target_property(iface ${cur} INTERFACE_LINK_LIBRARIES)
        if(iface)
          list(APPEND links ${iface})
        endif()
        if(NOT imported)
          get_target_property(direct ${cur} LINK_LIBRARIES)
          if(direct)
            list(APPEND links ${direct})
          endif()
        endif()
      endif()
    endif()
    foreach(raw IN LISTS links)
      if(raw MATCHES "^::@")  # CMake's marker for links made from another directory
        continue()
      endif()
      _tess_link_item("${raw}" item)
      if(item IN_LIST seen)
        continue()
      endif()
      list(APPEND seen "${item}")
      set(via_${item} "${via_${cur}} -> ${item}")
      foreach(rx IN LISTS L_FORBID)
        if(item MATCHES "${rx}" OR raw MATCHES "${rx}")
          message(FATAL_ERROR
            "layers: ${L_TARGET} must not link ${item} (${L_WHY})\n  link path: ${via_${item}}")
        endif()
      endforeach()
      list(APPEND queue "${item}")
    endforeach()
  endwhile()
  list(LENGTH seen n)
  message(STATUS "layers: ${L_TARGET} ok (${L_WHY}; ${n} targets and libraries reached)")
endfunction()

# Headers are layers too: the shared include root would let any part include the peer
# link's internals by path, which no link rule sees.
#
#   tess_forbid_includes(DIRS dir... FORBID regex WHY text)
#
# scans the C++ files below each folder (relative to the source root; an entry with a *
# is a pattern of files instead) and stops the configuration at the first #include whose
# path matches.
function(tess_forbid_includes)
  cmake_parse_arguments(I "" "FORBID;WHY" "DIRS" ${ARGN})
  set(n 0)
  foreach(dir IN LISTS I_DIRS)
    if(dir MATCHES "[*]")  # a pattern names files of a folder shared with another part
      file(GLOB files ${PROJECT_SOURCE_DIR}/${dir})
    else()
      file(GLOB_RECURSE files ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.hpp)
    endif()
    foreach(f IN LISTS files)
      file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${I_FORBID}")
      if(hits)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
        list(GET hits 0 first)
        message(FATAL_ERROR "layers: ${rel} must not include ${I_FORBID}… (${I_WHY})\n  ${first}")
      endif()
      math(EXPR n "${n} + 1")
    endforeach()
  endforeach()
  message(STATUS "layers: includes ok (${I_WHY}; ${n} files read)")
endfunction()

# Windows-only libraries, however they are linked (bcrypt, -ladvapi32, libshell32.a).
set(TESS_WINDOWS_LIBS
  "(^|/|-l)(lib)?(advapi32|shell32|ole32|oleaut32|user32|kernel32|comctl32|gdi32|bcrypt|ntdll|uuid|shlwapi)([.]|$)")

# The rules of this code base; called by the top-level CMakeLists.txt after every
# folder has been added.
function(tess_check_layers)
  tess_forbid_links(TARGET tess_locales FORBID ${TESS_QT_ANY} WHY "the catalog is Qt-free")
  tess_forbid_links(TARGET tessivo_store FORBID ${TESS_QT_ANY} WHY "the store is Qt-free")
  if(NOT WIN32)
    tess_forbid_links(TARGET tesspipe FORBID ${TESS_QT_ANY} WHY "the peer link is Qt-free")
    tess_forbid_links(TARGET tessivo-cli FORBID ${TESS_QT_ANY} WHY "a headless node runs without Qt")
    tess_forbid_links(TARGET tess_reactive FORBID ${TESS_QT_ANY} WHY "reactive values are Qt-free")
    tess_forbid_links(TARGET tess_quit FORBID ${TESS_QT_ANY} "^tess(ivo|pipe)"
                      WHY "the quit signals stand below the CLI and the desktop program")
    tess_forbid_links(TARGET tess_platform_fake FORBID ${TESS_QT_ANY}
                      WHY "the platform's interfaces and fakes are Qt-free")
    tess_forbid_links(TARGET tessivo_app OPTIONAL FORBID ${TESS_QT_ANY}
                      WHY "the application core builds and tests without Qt")
  endif()
  tess_forbid_links(TARGET tessinst_core OPTIONAL
                    FORBID ${TESS_WINDOWS_LIBS} "^tessinst_(system|win32)$"
                    WHY "the installer core is portable: no platform layer, no Windows library")
  # The theme and the widget kit sit below the screens: nothing there knows the core.
  tess_forbid_links(TARGET tessivo_ui OPTIONAL
                    FORBID "^tessivo_(app|views|store)$" "^tess_(reactive|platform.*|locales)$"
                           "^tesspipe"
                    WHY "the theme and the widget kit know neither the application core nor the screens")
  tess_forbid_includes(DIRS src/ui/kit src/ui/artwork src/ui/brand*
                       FORBID "((app|platform|reactive|store|locales|tesspipe|main|desktop|cli)/|ui/view)"
                       WHY "the theme and the widget kit know neither the core nor the screens")
  tess_forbid_includes(DIRS src/app src/platform src/reactive src/store src/locales src/cli
                            src/desktop src/main src/ui src/quit
                       FORBID "tesspipe/detail/"
                       WHY "only the peer link and its tests see its internal headers")
  tess_forbid_includes(DIRS common FORBID "(openssl/|tesspipe/|app/|store/|platform/|ui/|Q)"
                       WHY "the common helpers sit below every layer (a library's clean-up is a hook)")
  # app.hpp is the composition root; no part's header leans on it.
  tess_forbid_includes(DIRS src/app/*.hpp FORBID "app/app[.]hpp"
                       WHY "the app's parts stand on the platform and the signals, not on tessApp")
endfunction()
