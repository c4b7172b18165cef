# The fuzz build (VELMORA_FUZZ, clang): every library of the client carries coverage feedback and the
# sanitizers, so a fuzz target sees and checks all the code its input reaches, not only its own.
# clang 14 cannot emit coroutine frames with both the coverage and the indirect-call check of the
# undefined-behaviour sanitizer ("Cannot represent a difference across sections"): that one check,
# `function`, is left out; every other check and the coverage stay on in every file.
set(VELMORA_FUZZ_LIBRARY_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-sanitize-recover=all -fno-omit-frame-pointer)

# The sanitizer runtimes also come with any program linking an instrumented library (the tools).
function(velmora_fuzz_instrument target)
  target_compile_options(${target} PRIVATE ${VELMORA_FUZZ_LIBRARY_FLAGS})
  target_link_options(${target} INTERFACE -fsanitize=address,undefined)
endfunction()
