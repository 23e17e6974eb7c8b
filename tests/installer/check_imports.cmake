# cmake -DOBJDUMP=... -DEXE=... -P check_imports.cmake: fails when the program imports a
# DLL that Windows may look for beside it (a downloaded setup's folder) before its entry
# point can restrict the search. Allowed: the system's known DLLs, and the common
# controls, which the application manifest binds side by side.
cmake_policy(SET CMP0057 NEW)
set(allowed advapi32.dll comctl32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll shell32.dll
    user32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(line IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "${EXE} imports ${dll}, which loads before the DLL search is restricted")
  endif()
endforeach()
