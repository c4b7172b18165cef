# Run with `cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -P web_page_test.cmake`. Configures the
# project with a preset over a stand-in for ui/dist: the e2e build, whose suites drive the real page,
# refuses to start without the built web UI; the default build embeds its small built-in page instead.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../expect_refusal.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-page ${WORK_DIR}/page/assets)
file(WRITE ${WORK_DIR}/page/index.html "<!doctype html>\n")
file(WRITE ${WORK_DIR}/page/assets/index.js "\n")
file(WRITE ${WORK_DIR}/no-page/csp.txt "default-src 'self'\n")

# preset | the stand-in for ui/dist | expected text ("": accepted)
set(rows
  "e2e|no-page|The e2e build embeds the web UI, which is not built (no page in ${WORK_DIR}/no-page): build it first with `(cd ui && npm run build)`"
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
  execute_process(
    COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${WORK_DIR}/build-${preset}-${dist}
            -DVELMORA_UI_DIST=${WORK_DIR}/${dist} -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_refusal("${preset} preset, ${dist}" "${result}" "${out}${err}" "${expected}")
endforeach()
