/*
 * Reads a helper folder's trace.log with the time stamps cut off, and checks from it whether one
 * helper finished before another began.
 */
#include "support/helper_trace.hpp"

#include <fstream>

namespace velmora::test {

std::vector<std::string> helper_trace(const std::filesystem::path& helper_folder) {
  std::vector<std::string> lines;
  std::ifstream in(helper_folder / "trace.log");
  // "yyyy-MM-dd HH:mm:ss.fff " is 24 characters.
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 24 ? line.substr(24) : line);
  return lines;
}

bool ended_before_started(const std::vector<std::string>& trace, const std::string& before, const std::string& after) {
  std::size_t last_of_before = trace.size(), first_of_after = trace.size();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    // The trailing space keeps a session id such as "a1" from matching the lines of "a12".
    if (trace[i].starts_with(before + " ")) last_of_before = i;
    if (trace[i].starts_with(after + " ") && first_of_after == trace.size()) first_of_after = i;
  }
  // trace.size() stands for not found, so a missing helper, or a last line other than "torn down",
  // gives false.
  return last_of_before < trace.size() && trace[last_of_before] == before + " torn down" &&
         first_of_after < trace.size() && last_of_before < first_of_after;
}

}  // namespace velmora::test
