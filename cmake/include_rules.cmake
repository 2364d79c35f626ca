# Which folder may include which, checked by building: each case compiles one line, an include of a header,
# with exactly what linking the named target gives. An allowed include must build; a refused one must fail
# because the header is not found (not for any other reason).
#
# Run as a script (cmake -DKARTELLO_SOURCE_DIR=... -P include_rules.cmake) it checks the one way round the roots:
# an include that climbs out of its own folder ("../host/app.hpp"); with -DKARTELLO_RULE=system_headers, that
# the system's file and process headers stay in platform/ (tests and fuzzers, which drive the system directly,
# may include them).
if(CMAKE_SCRIPT_MODE_FILE AND KARTELLO_RULE STREQUAL "system_headers")
  set(found "")
  foreach(folder core host cli tools)
    file(GLOB_RECURSE sources ${KARTELLO_SOURCE_DIR}/${folder}/*.cpp ${KARTELLO_SOURCE_DIR}/${folder}/*.hpp
         ${KARTELLO_SOURCE_DIR}/${folder}/*.h)
    list(FILTER sources EXCLUDE REGEX "/(tests|fuzz)/")
    foreach(source ${sources})
      file(STRINGS ${source} lines REGEX
           "^[ \t]*#[ \t]*include[ \t]*<(unistd|fcntl|dirent|signal|poll|spawn|sys/[a-z_]+)\\.h>")
      foreach(line ${lines})
        string(APPEND found "\n  ${source}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(found)
    message(FATAL_ERROR
      "System calls belong behind platform/ (a function there, with its Linux implementation):${found}")
  endif()
  return()
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  set(climbing "")
  foreach(folder core host cli tools platform bench)
    file(GLOB_RECURSE sources ${KARTELLO_SOURCE_DIR}/${folder}/*.cpp ${KARTELLO_SOURCE_DIR}/${folder}/*.hpp
         ${KARTELLO_SOURCE_DIR}/${folder}/*.h)
    foreach(source ${sources})
      file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
      foreach(line ${lines})
        string(APPEND climbing "\n  ${source}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  if(climbing)
    message(FATAL_ERROR "Include other folders by their name, not by a relative path:${climbing}")
  endif()
  return()
endif()

function(kartello_include_case name target header verdict)
  if(NOT TARGET ${target})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/include_cases/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  add_library(include_case_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(include_case_${name} PRIVATE ${target})
  add_test(NAME include_rule_${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target include_case_${name})
  # One build at a time in the build tree; each starts a build, so together they take minutes.
  set_tests_properties(include_rule_${name} PROPERTIES RESOURCE_LOCK build_tree TIMEOUT 300 LABELS slow)
  if(verdict STREQUAL "refused")
    string(REPLACE "." "\\." header_pattern "${header}")
    set_tests_properties(include_rule_${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header_pattern}.*(No such file or directory|file not found)")
  elseif(NOT verdict STREQUAL "allowed")
    message(FATAL_ERROR "include case ${name}: the verdict is \"allowed\" or \"refused\", not \"${verdict}\"")
  endif()
endfunction()

# platform <- core <- host, cli; platform <- tools; the shared facts' header <- core, host. Nothing includes the
# host, the command-line tool or the scanner tools from outside.
kartello_include_case(core_platform kartello::core platform/open_flags.hpp allowed)
kartello_include_case(core_facts kartello::core facts/facts.hpp allowed)
kartello_include_case(platform_facts kartello::platform facts/facts.hpp refused)
kartello_include_case(cli_core kartello::core core/command_error.hpp allowed)
kartello_include_case(host_host kartello::host host/semver.hpp allowed)
kartello_include_case(tools_platform kartello::tools_logic platform/open_flags.hpp allowed)
kartello_include_case(core_host kartello::core host/app.hpp refused)
kartello_include_case(core_cli kartello::core cli/cli_commands.hpp refused)
kartello_include_case(core_tools kartello::core tools/page_pattern.hpp refused)
kartello_include_case(platform_core kartello::platform core/command_error.hpp refused)
kartello_include_case(platform_host kartello::platform host/semver.hpp refused)
kartello_include_case(tools_core kartello::tools_logic core/command_error.hpp refused)
kartello_include_case(host_cli kartello::host cli/cli_commands.hpp refused)

add_test(NAME include_rule_no_relative_climb
         COMMAND ${CMAKE_COMMAND} -DKARTELLO_SOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
add_test(NAME include_rule_system_headers_in_platform
         COMMAND ${CMAKE_COMMAND} -DKARTELLO_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DKARTELLO_RULE=system_headers
                 -P ${CMAKE_CURRENT_LIST_FILE})
