# Reads ctest's LastTest.log and prints a line for each test that skipped itself (GTEST_SKIP): the test,
# then the reason it gave, its lines joined with " | ", so a run's end says which cases did not run on
# this machine or as this user, and why. The variable `build` (the build folder) starts each line.
/^[0-9]+\/[0-9]+ Test: / { test = $3; reason = ""; output = 0; reading = 0; next }
/^Output:$/ { output = 1; next }
/^<end of output>$/ { output = 0; reading = 0; next }
output && /: Skipped$/ { reading = 1; next }
output && reading && /^\[  SKIPPED \]/ { reading = 0; next }
output && reading && NF { reason = reason (reason == "" ? "" : " | ") $0; next }
/^Skip regular expression found in output\./ { print build ": " test ": " (reason == "" ? "(no reason given)" : reason) }
