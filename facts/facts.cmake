# The facts both the native programs and the interface need (names, limits, the version) are stated once, in
# facts.json beside this file: each as {"value": ..., "about": ...}. This file reads them into CMake variables
# (KARTELLO_FACT_<name> for every fact whose value is a text, number or truth value), so that the project's version
# can come from there before project(); facts/CMakeLists.txt writes them into the header "facts/facts.hpp", and the
# interface's build reads the same file.
set(KARTELLO_FACTS_FILE ${CMAKE_CURRENT_LIST_DIR}/facts.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KARTELLO_FACTS_FILE})
file(READ ${KARTELLO_FACTS_FILE} KARTELLO_FACTS_JSON)
string(JSON kartello_fact_count LENGTH "${KARTELLO_FACTS_JSON}")
math(EXPR kartello_fact_last "${kartello_fact_count} - 1")
set(KARTELLO_FACT_NAMES "")
foreach(index RANGE ${kartello_fact_last})
  string(JSON name MEMBER "${KARTELLO_FACTS_JSON}" ${index})
  string(JSON type TYPE "${KARTELLO_FACTS_JSON}" ${name} value)
  string(JSON about GET "${KARTELLO_FACTS_JSON}" ${name} about)
  list(APPEND KARTELLO_FACT_NAMES ${name})
  set(KARTELLO_FACT_TYPE_${name} ${type})
  set(KARTELLO_FACT_ABOUT_${name} "${about}")
  if(type MATCHES "^(STRING|NUMBER|BOOLEAN)$")
    string(JSON KARTELLO_FACT_${name} GET "${KARTELLO_FACTS_JSON}" ${name} value)
  else()
    # Tables stay JSON text.
    string(JSON value GET "${KARTELLO_FACTS_JSON}" ${name} value)
    set(KARTELLO_FACT_${name} "${value}")
  endif()
endforeach()
