# Run with `cmake -DSOURCE_DIR=<source> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P layers_test.cmake`.
# Each case lays out a small tree of two or three libraries, configures it with the project's layer
# check, and expects it accepted or refused with the given text.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../expect_refusal.cmake)

# case(<name> <expected text or "">  MAP <rank words> DEPS <lib=deps;...> FILES <path=content;...>)
function(layer_case name expected)
  cmake_parse_arguments(C "" "" "MAP;LINKS;FILES" ${ARGN})
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/src)
  set(libraries "")
  foreach(entry IN LISTS C_FILES)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 content)
    string(REPLACE "|" "\n" content "${content}")
    file(WRITE ${dir}/src/${path} "${content}\n")
  endforeach()
  set(declare "")
  foreach(entry IN LISTS C_LINKS)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 lib)
    list(LENGTH parts count)
    set(deps "")
    if(count GREATER 1)
      list(GET parts 1 deps)
      string(REPLACE "," " velmora_" deps "velmora_${deps}")
    endif()
    file(WRITE ${dir}/src/${lib}/unit.cpp "\n")
    string(APPEND declare "add_library(velmora_${lib} STATIC src/${lib}/unit.cpp)\n"
      "set_target_properties(velmora_${lib} PROPERTIES VELMORA_FOLDER ${lib} VELMORA_EXCLUDED \"\")\n"
      "set_property(GLOBAL APPEND PROPERTY VELMORA_MODULES velmora_${lib})\n")
    if(deps)
      string(APPEND declare "target_link_libraries(velmora_${lib} PUBLIC ${deps})\n")
    endif()
  endforeach()
  list(JOIN C_MAP " " map)
  file(WRITE ${dir}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nset(CMAKE_CXX_COMPILER_FORCED TRUE)\nproject(layers LANGUAGES CXX)\n"
    "include(${SOURCE_DIR}/cmake/CheckLayers.cmake)\n${declare}velmora_check_layers(${map})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G "${GENERATOR}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_refusal(${name} "${result}" "${out}${err}" "${expected}")
endfunction()

# A sound tree: the upper library links the lower one and includes it both ways; a system header
# whose path starts like a folder of ours is not ours.
layer_case(sound ""
  MAP RANK low RANK high
  LINKS "low" "high=low"
  FILES "low/a.hpp=#include <high/if.h>" "high/b.cpp=#include \"low/a.hpp\"|#include <low/a.hpp>")

layer_case(angle_include_upward "src/low/a.hpp includes high/b.hpp, but velmora_low does not link velmora_high"
  MAP RANK low RANK high
  LINKS "low" "high=low"
  FILES "low/a.hpp=#include <high/b.hpp>" "high/b.hpp=#pragma once")

layer_case(upward_link_with_its_include "velmora_low (rank 0) links velmora_high (rank 1)"
  MAP RANK low RANK high
  LINKS "low=high" "high=low"
  FILES "low/a.hpp=#include \"high/b.hpp\"" "high/b.hpp=#pragma once")

layer_case(sideways_link "velmora_left (rank 1) links velmora_right (rank 1)"
  MAP RANK low RANK left right
  LINKS "low" "left=low,right" "right=low"
  FILES "left/a.cpp=#include \"right/b.hpp\"" "right/b.hpp=#pragma once")

layer_case(library_without_rank "velmora_stray has no rank"
  MAP RANK low
  LINKS "low" "stray=low"
  FILES "stray/a.cpp=#include \"low/a.hpp\"" "low/a.hpp=#pragma once")

layer_case(include_of_an_unlinked_library "src/high/b.cpp includes side/c.hpp, but velmora_high does not link velmora_side"
  MAP RANK low side RANK high
  LINKS "low" "side" "high=low"
  FILES "high/b.cpp=#  include \"side/c.hpp\"" "side/c.hpp=#pragma once")
