# The end-to-end build's suites drive the real web UI and would only fail against the small built-in
# page, so that build refuses to configure without ui/dist. The top-level CMakeLists.txt checks before
# project(): the compiler checks and package look-ups after it are the slow part of a first configure,
# and a build that cannot be used says so before them. tests/cmake/web_page runs the check alone.

# velmora_require_web_page(<dist folder> <end-to-end build>): refuses the end-to-end build when the
# folder holds no page (csp.txt alone is none).
function(velmora_require_web_page dist real_client_tests)
  if(NOT real_client_tests)
    return()
  endif()
  file(GLOB_RECURSE files ${dist}/*)
  list(REMOVE_ITEM files ${dist}/csp.txt)
  if(NOT files)
    message(FATAL_ERROR "The e2e build embeds the web UI, which is not built (no page in ${dist}): "
                        "build it first with `(cd ui && npm run build)` (after `bash scripts/setup.sh`), "
                        "then configure again.")
  endif()
endfunction()
