/*
 * Parses the assignment lines of a filled-in PowerShell script into a HelperValues, and converts
 * one to and from a flat argument list. read_helper_values finds each "$name = " line with
 * assignment, then reads its value as one of these: a single-quoted string (through quoted and
 * whole_quoted), an unsigned decimal (through number), $true or $false, an @(...) array, or an
 * [ordered]@{...} table. The first value that fails stops it, with the name in `why`. to_arguments
 * and from_arguments share one fixed layout: six scalar values, three name and digest pairs, "--",
 * then the servers.
 */
#include "helper_values.hpp"

#include <charconv>
#include <sstream>

namespace velmora::standin {

namespace {

// Length of the single-quote character at `at` (the ASCII quote or U+2018 to U+201B), else 0.
std::size_t quote_at(const std::string& text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\'') return 1;
  // U+2018 to U+201B are encoded in UTF-8 as E2 80 followed by 98 to 9B, so all three bytes must
  // be present.
  if (at + 2 < text.size() && static_cast<unsigned char>(text[at]) == 0xE2 &&
      static_cast<unsigned char>(text[at + 1]) == 0x80) {
    auto third = static_cast<unsigned char>(text[at + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

// A single-quoted string starting at `at`: any single-quote character ends it unless another one
// follows, which then stands for itself. Moves `at` past the closing quote.
std::optional<std::string> quoted(const std::string& text, std::size_t& at) {
  std::size_t open = quote_at(text, at);
  if (!open) return std::nullopt;
  at += open;
  std::string out;
  while (at < text.size()) {
    // A doubled quote stands for one. In 'it''s' the two quotes after "it" give a single quote and
    // reading goes on, so the value is it's. The two quotes may be of different kinds, and the
    // second one is the one kept.
    if (std::size_t q = quote_at(text, at)) {
      std::size_t next = quote_at(text, at + q);
      if (!next) {
        at += q;
        return out;
      }
      out.append(text, at + q, next);
      at += q + next;
    } else {
      out += text[at++];
    }
  }
  // The text ran out before a closing quote.
  return std::nullopt;
}

// The value text of the line "$<name> = <value>".
std::optional<std::string> assignment(const std::string& script, const std::string& name) {
  std::istringstream lines(script);
  std::string line;
  const std::string lead = "$" + name + " = ";
  while (std::getline(lines, line))
    if (line.rfind(lead, 0) == 0) return line.substr(lead.size());
  return std::nullopt;
}

// Refuses anything after the closing quote, so 'a' b is not a string value.
std::optional<std::string> whole_quoted(const std::string& value) {
  std::size_t at = 0;
  auto text = quoted(value, at);
  if (!text || at != value.size()) return std::nullopt;
  return text;
}

template <class T>
std::optional<T> number(const std::string& text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits. from_chars stops at the first other character, so "12x" leaves
  // end short of the text and is refused. A sign, spaces and a value too large for T are refused
  // too.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<HelperValues> read_helper_values(const std::string& script, std::string& why) {
  HelperValues v;
  auto fail = [&](const std::string& name) {
    why = "bad or missing $" + name;
    return std::nullopt;
  };
  auto id = assignment(script, "Id");
  // The unquoted text replaces the raw value in id, so v.id holds it without quotes.
  if (!id || !(id = whole_quoted(*id))) return fail("Id");
  v.id = *id;
  auto pid = assignment(script, "ClientPid");
  auto pid_value = pid ? number<std::uint32_t>(*pid) : std::nullopt;
  if (!pid_value) return fail("ClientPid");
  v.client_pid = *pid_value;
  auto start = assignment(script, "ClientStart");
  auto start_value = start ? number<std::uint64_t>(*start) : std::nullopt;
  if (!start_value) return fail("ClientStart");
  v.client_start = *start_value;
  auto kill = assignment(script, "KillSwitch");
  // Only the literal $true or $false is accepted.
  if (!kill || (*kill != "$true" && *kill != "$false")) return fail("KillSwitch");
  v.kill_switch = *kill == "$true";

  auto servers = assignment(script, "Servers");
  if (!servers || servers->rfind("@(", 0) != 0 || servers->back() != ')') return fail("Servers");
  // For @('a','b') the list text is 'a','b': the leading @( and the final ) are cut off.
  const std::string list = servers->substr(2, servers->size() - 3);
  for (std::size_t at = 0; at < list.size();) {
    auto server = quoted(list, at);
    if (!server) return fail("Servers");
    v.servers.push_back(*server);
    // Servers are separated by a bare comma with no space. The comma is consumed here, so the next
    // pass starts at the next quote.
    if (at < list.size() && list[at++] != ',') return fail("Servers");
  }
  // @() gives an empty list and is refused.
  if (v.servers.empty()) return fail("Servers");

  auto stop = assignment(script, "StopFile");
  if (!stop || !(stop = whole_quoted(*stop))) return fail("StopFile");
  v.stop_file = *stop;
  auto src = assignment(script, "Src");
  if (!src || !(src = whole_quoted(*src))) return fail("Src");
  v.source_folder = *src;

  auto expected = assignment(script, "Expected");
  // Expected is one line such as [ordered]@{ 'a' = 'x'; 'b' = 'y'; 'c' = 'z' }: pairs joined by ";
  // " and closed by " }", which must end the line.
  const std::string lead = "[ordered]@{ ";
  if (!expected || expected->rfind(lead, 0) != 0) return fail("Expected");
  for (std::size_t at = lead.size(); at < expected->size();) {
    auto name = quoted(*expected, at);
    if (!name || expected->compare(at, 3, " = ") != 0) return fail("Expected");
    at += 3;
    auto digest = quoted(*expected, at);
    if (!digest) return fail("Expected");
    v.expected.emplace_back(*name, *digest);
    if (expected->compare(at, 2, "; ") == 0) {
      at += 2;
    } else if (expected->compare(at, std::string::npos, " }") == 0) {
      break;
    } else {
      return fail("Expected");
    }
  }
  // Exactly three pairs, the number from_arguments reads back at positions 6 to 11.
  if (v.expected.size() != 3) return fail("Expected");
  return v;
}

std::vector<std::string> to_arguments(const HelperValues& v) {
  std::vector<std::string> args{v.id,
                                std::to_string(v.client_pid),
                                std::to_string(v.client_start),
                                v.kill_switch ? "1" : "0",
                                v.stop_file,
                                v.source_folder};
  for (const auto& [name, digest] : v.expected) {
    args.push_back(name);
    args.push_back(digest);
  }
  args.push_back("--");
  for (const auto& server : v.servers) args.push_back(server);
  return args;
}

std::optional<HelperValues> from_arguments(const std::vector<std::string>& args) {
  // 13 is the six scalar values, plus three name and digest pairs, plus "--" at index 12;
  // everything after it is a server.
  if (args.size() < 13 || args[12] != "--") return std::nullopt;
  HelperValues v;
  v.id = args[0];
  auto pid = number<std::uint32_t>(args[1]);
  auto start = number<std::uint64_t>(args[2]);
  if (!pid || !start) return std::nullopt;
  v.client_pid = *pid;
  v.client_start = *start;
  v.kill_switch = args[3] == "1";
  v.stop_file = args[4];
  v.source_folder = args[5];
  for (std::size_t i = 6; i < 12; i += 2) v.expected.emplace_back(args[i], args[i + 1]);
  v.servers.assign(args.begin() + 13, args.end());
  return v;
}

}  // namespace velmora::standin
