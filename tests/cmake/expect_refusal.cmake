# Shared by the scripts that check the build's checks: each runs a check on a small case and hands
# its outcome here.

# expect_refusal(<case> <exit code> <what the check said> <expected text>): the check must have
# refused the case, saying the expected text (white space folded); an empty text means it must
# have accepted it.
function(expect_refusal name result said expected)
  string(REPLACE "\n" " " said "${said}")
  string(REGEX REPLACE "  +" " " said "${said}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: refused a sound case: ${said}")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${name}: accepted, expected a refusal naming \"${expected}\"")
  else()
    string(FIND "${said}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused, but without \"${expected}\": ${said}")
    endif()
  endif()
endfunction()
