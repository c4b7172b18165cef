# Run with `cmake -DSOURCE_DIR=<source> [-DALLOWED=<file>] -P source_rules.cmake` (ALLOWED: the list of
# exceptions, allowed.txt beside this script by default). Calls the product's code does not make:
# - a read of a clock or a sleep outside runtime/ and platform/: time-driven code goes through the
#   injected timers (runtime/Timers), so tests move time by hand. A clock under another name counts
#   too: an alias of a clock type is refused, and so is `now()` through any name ending in "clock"
#   (`Clock::now()`, `file_time_type::clock::now()`), named in allowed.txt as `clock_now`;
# - a throwing number parser (`std::stoull` and kin): outside input is read with the non-throwing ones;
# - a file stream outside platform/: it follows links, blocks on a FIFO and has no size cap, where the
#   bounded reader has neither;
# - `std::regex`: quadratic on runs, where the hand-written scanners are linear.
# allowed.txt names the exceptions, each with the call it may make and why.
cmake_minimum_required(VERSION 3.25)

set(rules clock number_parser file_stream regex)
set(clock_pattern
    "(steady_clock|system_clock|high_resolution_clock)::now|[A-Za-z_]*[Cc]lock::now\\(|sleep_for|sleep_until|using [A-Za-z_0-9]+ *= *[^;]*[Cc]lock *;|typedef [^;]*[Cc]lock +[A-Za-z_0-9]+ *;|clock_gettime|gettimeofday|g_get_monotonic_time|g_get_real_time")
set(clock_free_folders "^src/(runtime|platform)/")
set(clock_says "reads the clock or sleeps directly (use the injected timers)")
set(number_parser_pattern "std::sto(i|l|ll|ul|ull|f|d|ld)\\(")
set(number_parser_says "parses a number with a throwing parser")
set(file_stream_pattern "std::(i|o)?fstream")
set(file_stream_free_folders "^src/platform/")
set(file_stream_says "opens a file stream (use the bounded reader or the atomic writer)")
set(regex_pattern "std::regex|#include <regex>")
set(regex_says "uses std::regex (write a linear scanner)")

if(NOT DEFINED ALLOWED)
  set(ALLOWED ${CMAKE_CURRENT_LIST_DIR}/allowed.txt)
endif()
file(STRINGS ${ALLOWED} lines REGEX "^[^#]")
set(allowed_paths "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]+#.*$" "" entry "${line}")
  string(REGEX MATCH "^([a-z_]+)[ \t]+([^ \t]+)[ \t]+([a-z_]+)$" matched "${entry}")
  if(NOT matched OR NOT CMAKE_MATCH_1 IN_LIST rules)
    message(FATAL_ERROR "allowed.txt: not `<rule> <path> <call>  # why`: ${line}")
  endif()
  list(APPEND allowed_paths "${CMAKE_MATCH_2}")
  list(APPEND allowed_${CMAKE_MATCH_1}_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
endforeach()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp
     ${SOURCE_DIR}/src/*.ipp)
set(found 0)
foreach(rule IN LISTS rules)
  foreach(file IN LISTS files)
    if(DEFINED ${rule}_free_folders AND file MATCHES "${${rule}_free_folders}")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} hits REGEX "${${rule}_pattern}")
    foreach(hit IN LISTS hits)
      string(STRIP "${hit}" hit)
      if(hit MATCHES "^//")
        continue()
      endif()
      string(REGEX MATCHALL "${${rule}_pattern}" calls "${hit}")
      set(refused FALSE)
      foreach(call IN LISTS calls)
        # An alias's own semicolon splits its match in two; the empty half is no call.
        if(call STREQUAL "")
          continue()
        elseif(call MATCHES "^(using|typedef) ")
          set(call alias)
        elseif(call MATCHES "lock::now\\($")
          set(call clock_now)
        endif()
        string(REGEX REPLACE "^std::|::now$|\\($" "" call "${call}")
        if(NOT call IN_LIST allowed_${rule}_${file})
          set(refused TRUE)
        endif()
      endforeach()
      if(refused)
        message(SEND_ERROR "${file}: ${${rule}_says}: ${hit}")
        math(EXPR found "${found} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
foreach(path IN LISTS allowed_paths)
  if(NOT EXISTS ${SOURCE_DIR}/${path})
    message(SEND_ERROR "allowed.txt names ${path}, which is gone")
  endif()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} calls the product's code does not make")
endif()
