# The end-to-end tests as CTest tests, one per file of e2e/tests/, labelled e2e (they need e2e's node_modules:
# `npm ci` in e2e/). Every file starts its own virtual display, driver port and HOME, so files run side by side;
# each counts as two processors (the window's processes beside the virtual display and the driver). The package
# test installs the Debian package on this machine, so it runs alone.
find_program(KARTELLO_NODE node)
file(GLOB e2e_test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/*.test.js)
if(KARTELLO_NODE AND e2e_test_files)
  foreach(file ${e2e_test_files})
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.test\\.js$" "" name ${name})
    add_test(NAME e2e_${name} COMMAND ${KARTELLO_NODE} --test --test-timeout=1200000 ${file}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    # A high first estimate of its time: before CTest has timed them once, the windows start ahead of the quick
    # native tests, which then fill the processors around them.
    set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 1500 PROCESSORS 2 COST 1000)
  endforeach()
  if(TEST e2e_package)
    set_tests_properties(e2e_package PROPERTIES RUN_SERIAL TRUE)
  endif()
endif()
