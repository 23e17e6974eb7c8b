# A manifest naming exactly the files and folders of a payload laid out by
# scripts/windows-payload (<dir>.files and <dir>.dirs, one relative path a line).
#   tessinst_payload_json(<out_var> <json> <files_list> <dirs_list>)
# Also a script: cmake -DIN=<json file> -DPAYLOAD=<dir> -DOUT=<name> -P payload.cmake
# writes that manifest to <name>.json and its compiled source to <name>.cpp, so that a build can make an installer for a
# payload that exists only once its programs are linked.
function(tessinst_payload_json out_var json files dirs)
  foreach(key IN ITEMS Files Dirs)
    string(TOLOWER ${key} k)
    set(array "[]")
    set(i 0)
    foreach(entry IN LISTS ${k})
      string(JSON array SET "${array}" ${i} "\"${entry}\"")
      math(EXPR i "${i} + 1")
    endforeach()
    if(i EQUAL 0)
      set(array null)
    endif()
    string(JSON json SET "${json}" ${key} "${array}")
  endforeach()
  set(${out_var} "${json}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ ${IN} json)
  file(STRINGS ${PAYLOAD}.files payload_files)
  file(STRINGS ${PAYLOAD}.dirs payload_dirs)
  tessinst_payload_json(TESS_COMPILED_MANIFEST "${json}" "${payload_files}" "${payload_dirs}")
  file(WRITE ${OUT}.json "${TESS_COMPILED_MANIFEST}\n")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/compiled.cpp.in ${OUT}.cpp @ONLY)
endif()
