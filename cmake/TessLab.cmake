# The namespace lab as a CTest fixture. Tests that need a lab of N nodes:
#
#   tess_add_lab_test(NAME name NODES n COMMAND cmd args... [TIMEOUT s] [SERIAL]
#                     [LABELS label...])
#
# SERIAL runs the test alone (RUN_SERIAL): a large lab measures convergence and hold times
# with many node processes, which must not compete for the cores with other tests.
# LABELS are added to the lab's own.
#
# The first test of a node count makes the fixture lab<N>: a setup test that runs
# `scripts/netns-lab up N` and a cleanup test that runs `down`, so the lab is removed
# even when a test fails. Each lab is named after the build folder and its node count,
# so parallel labs of other builds never clash, and a lab left by a killed run is
# replaced by the next `up`. Tests see the lab's name in TESS_LAB_ID and run commands in
# it with `scripts/netns-lab exec I ...`. Without root every lab test reports itself
# skipped (exit code 77). Labels: lab, nosan.
set(TESS_NETNS_LAB ${PROJECT_SOURCE_DIR}/scripts/netns-lab)

function(tess_lab_fixture nodes out_id)
  string(MD5 hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${hash}" 0 8 hash)
  set(id "b${hash}n${nodes}")
  set(${out_id} ${id} PARENT_SCOPE)
  if(TEST lab_up_${nodes})
    return()
  endif()
  add_test(NAME lab_up_${nodes} COMMAND ${TESS_NETNS_LAB} up ${nodes})
  add_test(NAME lab_down_${nodes} COMMAND ${TESS_NETNS_LAB} down)
  set_tests_properties(lab_up_${nodes} PROPERTIES FIXTURES_SETUP lab${nodes})
  set_tests_properties(lab_down_${nodes} PROPERTIES FIXTURES_CLEANUP lab${nodes})
  set_tests_properties(lab_up_${nodes} lab_down_${nodes} PROPERTIES
    ENVIRONMENT TESS_LAB_ID=${id} LABELS "lab;nosan" SKIP_RETURN_CODE 77 TIMEOUT 60)
endfunction()

function(tess_add_lab_test)
  cmake_parse_arguments(T "SERIAL" "NAME;NODES;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  tess_lab_fixture(${T_NODES} id)
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  # One lab is one set of namespaces: its tests take turns (RESOURCE_LOCK).
  set_tests_properties(${T_NAME} PROPERTIES
    FIXTURES_REQUIRED lab${T_NODES} RESOURCE_LOCK lab${T_NODES}
    ENVIRONMENT "TESS_LAB_ID=${id};TESS_NETNS_LAB=${TESS_NETNS_LAB}"
    LABELS "lab;nosan;${T_LABELS}" SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
