# Reads ctest's LastTest.log and prints each failed test in short: a line per failed GoogleTest check
# (the check, its file and line, what it said), then a line with the test's time and the last line of
# its output, which is all there is of a crash, a timeout or an exit that no check reported.
function flush() {
  if (entry != "") print entry
  entry = ""
  more = 0
}
/^[0-9]+\/[0-9]+ Test: / { flush(); test = $3; check = ""; said = ""; output = 0; next }
/^Output:$/ { getline; output = 1; next }
/^<end of output>$/ { flush(); output = 0; next }
output && /^\[ RUN +\] / { flush(); check = $NF }
output && /: Failure$/ {
  flush()
  where = $1
  sub(/^.*\//, "", where)
  entry = check " " where
  more = 4
  next
}
output && more > 0 && ($0 == "" || /^\[/) { flush() }
output && more > 0 { entry = entry " | " $0; more--; next }
output && NF { said = $0 }
/^Test time = / { time = $4 }
/^Test Failed\./ { print test " failed after " time " s; its output ended with: " said }
END { flush() }
