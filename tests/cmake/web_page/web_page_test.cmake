# Run with `cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -P web_page_test.cmake`. The e2e build,
# whose suites drive the real page, refuses to configure without the built web UI; the default build
# embeds its small built-in page instead. Each row runs the check (cmake/WebPage.cmake) over a stand-in
# for ui/dist with the preset's own setting from CMakePresets.json; one configure of the e2e preset
# then shows that the build reaches the refusal, before anything slow.
cmake_minimum_required(VERSION 3.25)
if(CHECK_ONLY)
  include(${SOURCE_DIR}/cmake/WebPage.cmake)
  velmora_require_web_page(${UI_DIST} "${REAL_CLIENT_TESTS}")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../expect_refusal.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-page ${WORK_DIR}/page/assets)
file(WRITE ${WORK_DIR}/page/index.html "<!doctype html>\n")
file(WRITE ${WORK_DIR}/page/assets/index.js "\n")
file(WRITE ${WORK_DIR}/no-page/csp.txt "default-src 'self'\n")

# The preset's VELMORA_REAL_CLIENT_TESTS, empty when it sets none.
file(READ ${SOURCE_DIR}/CMakePresets.json presets)
function(real_client_tests_of preset out)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${presets}" configurePresets ${i} name)
    if(name STREQUAL preset)
      string(JSON value ERROR_VARIABLE none GET "${presets}" configurePresets ${i} cacheVariables
             VELMORA_REAL_CLIENT_TESTS)
      if(none)
        set(value "")
      endif()
      set(${out} "${value}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no configure preset named ${preset} in CMakePresets.json")
endfunction()

set(refusal "The e2e build embeds the web UI, which is not built (no page in ${WORK_DIR}/no-page): build it first with `(cd ui && npm run build)`")
# preset | the stand-in for ui/dist | expected text ("": accepted)
set(rows
  "e2e|no-page|${refusal}"
  "e2e|page|"
  "default|no-page|")

foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 preset)
  list(GET fields 1 dist)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  real_client_tests_of(${preset} real_client_tests)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCHECK_ONLY=ON -DSOURCE_DIR=${SOURCE_DIR} -DUI_DIST=${WORK_DIR}/${dist}
            -DREAL_CLIENT_TESTS=${real_client_tests} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_refusal("${preset} preset, ${dist}" "${result}" "${out}${err}" "${expected}")
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} --preset e2e -B ${WORK_DIR}/build-e2e -DVELMORA_UI_DIST=${WORK_DIR}/no-page
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
expect_refusal("configuring the e2e preset, no-page" "${result}" "${out}${err}" "${refusal}")
# Refused before project(): no compiler was looked at.
if(EXISTS ${WORK_DIR}/build-e2e/CMakeFiles/${CMAKE_VERSION}/CMakeCXXCompiler.cmake)
  message(SEND_ERROR "configuring the e2e preset, no-page: refused only after the compiler checks")
endif()
