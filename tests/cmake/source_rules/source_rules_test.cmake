# Run with `cmake -DRULES=<source_rules.cmake> -DWORK_DIR=<scratch> -P source_rules_test.cmake`. Each
# case lays out one source file and a list of exceptions, runs the rules over them, and expects them
# accepted or refused with the given text.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../expect_refusal.cmake)

# rule_case(<name> <path under src/> <content> <allowed.txt lines> <expected text or "">); a "|" in the
# content or the list starts a new line.
function(rule_case name path content allowed expected)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  string(REPLACE "|" "\n" content "${content}")
  string(REPLACE "|" "\n" allowed "${allowed}")
  file(WRITE ${dir}/src/${path} "${content}\n")
  file(WRITE ${dir}/allowed.txt "${allowed}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${dir} -DALLOWED=${dir}/allowed.txt -P ${RULES}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_refusal(${name} "${result}" "${out}${err}" "${expected}")
endfunction()

set(reads "reads the clock or sleeps directly")
set(listed "clock src/a/x.cpp steady_clock  # a measured round trip")

# A clock under another name: an alias of a clock type, and now() through a name that ends in "clock".
rule_case(alias_of_a_clock a/x.cpp "using Clock = std::chrono::steady_clock;" "" "${reads}")
rule_case(alias_of_a_listed_clock a/x.cpp "using Clock = std::chrono::steady_clock;" "${listed}" "${reads}")
rule_case(alias_of_an_alias a/x.cpp "using Clock = runtime::Timers::Clock;" "" "${reads}")
rule_case(typedef_of_a_clock a/x.cpp "typedef std::chrono::system_clock Wall;" "" "${reads}")
rule_case(now_through_an_alias a/x.cpp "auto t = Clock::now();" "${listed}" "${reads}")
rule_case(now_of_the_file_clock a/x.cpp "auto t = fs::file_time_type::clock::now();" "" "${reads}")
rule_case(now_of_the_file_clock_listed a/x.cpp "auto t = fs::file_time_type::clock::now();"
          "clock src/a/x.cpp clock_now  # a file's age" "")
# The named clocks and the C ones, refused unless listed for that file and that call.
rule_case(steady_clock a/x.cpp "auto t = std::chrono::steady_clock::now();" "" "${reads}")
rule_case(steady_clock_listed a/x.cpp "auto t = std::chrono::steady_clock::now();" "${listed}" "")
rule_case(listed_for_another_clock a/x.cpp "auto t = std::chrono::system_clock::now();" "${listed}" "${reads}")
rule_case(listed_for_another_file a/y.cpp "auto t = std::chrono::steady_clock::now();"
          "${listed}|clock src/a/y.cpp system_clock  # a date" "${reads}")
rule_case(c_clock a/x.cpp "clock_gettime(CLOCK_MONOTONIC, &now);" "" "${reads}")
rule_case(sleep a/x.cpp "std::this_thread::sleep_for(1s);" "" "${reads}")
# Where the clock lives, and what only names its types, is left alone.
rule_case(inside_the_runtime runtime/x.cpp "using Clock = std::chrono::steady_clock;|auto t = Clock::now();" "" "")
rule_case(a_time_point_type a/x.cpp "void f(std::chrono::system_clock::time_point now);|using T = Timers::TimePoint;"
          "" "")
rule_case(a_comment a/x.cpp "// Clock::now() is never read here" "" "")
# Comments and texts hold no call, and hide none after them: a "//" or a quote inside a literal opens
# nothing, and neither does a digit separator.
rule_case(a_trailing_comment_naming_a_clock a/x.cpp "int x;  // Clock::now() is read elsewhere" "" "")
rule_case(a_block_comment_naming_a_clock a/x.cpp "int x; /* steady_clock::now() */ int y;" "" "")
rule_case(a_text_naming_a_sleep a/x.cpp "log(\"no sleep_for here\");" "" "")
rule_case(a_read_before_a_trailing_comment a/x.cpp "auto t = std::chrono::steady_clock::now();  // the start" "" "${reads}")
rule_case(an_alias_before_a_trailing_comment a/x.cpp "using Wall = std::chrono::system_clock;  // dates" "" "${reads}")
rule_case(a_sleep_before_a_trailing_comment a/x.cpp "std::this_thread::sleep_for(1s);  // the crash path" "" "${reads}")
rule_case(a_read_after_a_block_comment a/x.cpp "/* why */ auto t = Clock::now();  /* more" "" "${reads}")
rule_case(a_read_after_a_text_of_slashes a/x.cpp "auto u = f(\"//\", Clock::now());  // x" "" "${reads}")
rule_case(a_read_after_an_escaped_quote a/x.cpp "auto u = f(\"a\\\"//\", Clock::now());" "" "${reads}")
rule_case(a_read_after_a_quote_character a/x.cpp "auto q = '\"'; auto t = Clock::now();  // \"" "" "${reads}")
rule_case(a_read_after_a_digit_separator a/x.cpp "auto n = 1'000; auto t = Clock::now(); char c = 'x';" "" "${reads}")
rule_case(a_read_after_a_raw_text a/x.cpp "auto r = R\"x(\" // )x\"; auto t = Clock::now();" "" "${reads}")
# The other rules and the list itself.
rule_case(throwing_parser a/x.cpp "auto n = std::stoull(text);" "" "parses a number with a throwing parser")
rule_case(file_stream a/x.cpp "std::ifstream in(path);" "" "opens a file stream")
rule_case(regex a/x.cpp "#include <regex>" "" "uses std::regex")
rule_case(an_exception_for_a_gone_file a/x.cpp "int x;" "${listed}|clock src/a/gone.cpp steady_clock  # old"
          "allowed.txt names src/a/gone.cpp, which is gone")
rule_case(an_exception_without_its_call a/x.cpp "int x;" "clock src/a/x.cpp  # why" "allowed.txt: not `<rule> <path> <call> # why`")
