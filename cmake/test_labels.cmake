# Every test carries one label of its kind, so that a part of the suite runs on its own:
#   unit     quick checks of one piece (the default: a test nobody marked is a unit test)
#   slow     tests that run whole programs, build parts of the tree, or work through many large pages
#   e2e      the real window driven under a virtual display (one test per file of e2e/tests/)
#   windows  everything of a cross-built tree, run under Wine (added to the others' labels there)
# `ctest --test-dir build -L unit` is the fast part; `-LE e2e` leaves out the window.

# GoogleTest cases of one executable, found when it is built: unit tests, except those matching one of the SLOW
# patterns (GoogleTest filter patterns, "Suite.Case", '*' for any text), which are labelled slow. The directory's
# other tests that carry no label by its end become unit tests.
#   kartello_discover_tests(target [SLOW pattern...] [TIMEOUT seconds])
function(kartello_discover_tests target)
  cmake_parse_arguments(arg "" "TIMEOUT" "SLOW" ${ARGN})
  set(properties "")
  if(arg_TIMEOUT)
    set(properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_SLOW)
    list(JOIN arg_SLOW ":" slow)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${slow}" PROPERTIES LABELS unit ${properties})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${slow}" PROPERTIES LABELS slow ${properties})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit ${properties})
  endif()
  kartello_label_unlabelled_tests_later()
endfunction()

# Makes the tests added with add_test in the current directory that carry no label by its end unit tests.
function(kartello_label_unlabelled_tests_later)
  get_property(scheduled DIRECTORY PROPERTY KARTELLO_LABELS_SCHEDULED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY KARTELLO_LABELS_SCHEDULED ON)
    cmake_language(DEFER CALL kartello_label_unlabelled_tests)
  endif()
endfunction()

function(kartello_label_unlabelled_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_property(labels TEST ${test} PROPERTY LABELS)
    if(NOT labels)
      set_property(TEST ${test} PROPERTY LABELS unit)
    endif()
  endforeach()
endfunction()

# A directory that uses none of the above gets no default: a check in the suite lists every test without a label of
# its kind (cmake -DKARTELLO_BUILD_DIR=... -P test_labels.cmake).
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${KARTELLO_BUILD_DIR} --show-only=json-v1
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "ctest cannot list the tests of ${KARTELLO_BUILD_DIR}")
  endif()
  string(JSON count LENGTH "${listing}" tests)
  math(EXPR last "${count} - 1")
  set(unlabelled "")
  foreach(index RANGE ${last})
    string(JSON name GET "${listing}" tests ${index} name)
    string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${index} properties)
    if(NOT properties MATCHES "\"(unit|slow|e2e)\"")
      string(APPEND unlabelled "\n  ${name}")
    endif()
  endforeach()
  if(unlabelled)
    message(FATAL_ERROR "Tests without a label (add them with kartello_discover_tests, or call "
      "kartello_label_unlabelled_tests_later() in their directory, or give them LABELS):${unlabelled}")
  endif()
  message(STATUS "${count} tests, each with a label")
endif()
