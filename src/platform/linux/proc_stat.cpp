#include "platform/proc_stat.hpp"

#include <charconv>
#include <string>

#include "util/own_file.hpp"

namespace velmora::platform {
namespace {

// The next space-separated field of `rest`, taken off its front.
std::string_view next_field(std::string_view& rest) {
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = rest.find(' ');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

template <class Number>
bool read_number(std::string_view field, Number& out) {
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  // The name sits between the first '(' and the last ')'; the numbered fields follow it.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.name = std::string(line.substr(open + 1, close - open - 1));
  std::string_view rest = line.substr(close + 1);
  const std::string_view state = next_field(rest);
  if (state.size() != 1) return std::nullopt;
  stat.state = state.front();
  // Fields 4 (the parent) to 22 (the start time), counted from the pid as 1.
  for (int number = 4; number <= 22; ++number) {
    const std::string_view field = next_field(rest);
    bool read = true;
    switch (number) {
      case 4:
        read = read_number(field, stat.parent);
        break;
      case 14:
        read = read_number(field, stat.user_ticks);
        break;
      case 15:
        read = read_number(field, stat.system_ticks);
        break;
      case 22:
        read = read_number(field, stat.start_ticks);
        break;
      default:
        read = !field.empty();
        break;
    }
    if (!read) return std::nullopt;
  }
  return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  // A stat line is a few hundred bytes; the reader neither follows a link nor throws when the process
  // ends between the open and the read.
  const auto text = read_own_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

}  // namespace velmora::platform
