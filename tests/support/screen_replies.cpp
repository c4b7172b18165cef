/*
 * compare walks the fake and the native value together, building a slash-separated place and
 * appending one message per mismatch. shape_differences starts it at the empty place.
 * screen_reply_differences loads the fixture file and picks out the reply for one command.
 */
#include "support/screen_replies.hpp"

#include <algorithm>

#include "support/files.hpp"

namespace velmora::test {
namespace {

std::string kind_of(const json& value) {
  // These names serve both for comparing kinds and for messages, so integer and floating numbers
  // count as one kind.
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "text";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "true/false";
  return "null";
}

void compare(const json& fake, const json& native, const std::string& place, std::vector<std::string>& out) {
  // A null on either side matches anything, and the subtree below it is not examined.
  if (fake.is_null() || native.is_null()) return;
  if (kind_of(fake) != kind_of(native)) {
    out.push_back(place + ": " + kind_of(fake) + " in the fake, " + kind_of(native) + " natively");
    return;
  }
  if (fake.is_object()) {
    for (const auto& [key, value] : fake.items()) {
      // Only the fake's members are checked, so members that exist only natively are never
      // reported.
      if (!native.contains(key)) {
        out.push_back(place + "/" + key + ": not in the native reply");
      } else {
        compare(value, native[key], place + "/" + key, out);
      }
    }
  } else if (fake.is_array() && !fake.empty()) {
    if (native.empty()) {
      out.push_back(place + ": no elements natively to hold the fake's against");
      return;
    }
    // For example, a fake array of three elements against a native array of one compares all three
    // with native[0].
    for (std::size_t i = 0; i < fake.size(); ++i)
      compare(fake[i], native[std::min(i, native.size() - 1)], place + "/" + std::to_string(i), out);
  }
}

}  // namespace

std::vector<std::string> shape_differences(const json& fake, const json& native) {
  std::vector<std::string> out;
  compare(fake, native, "", out);
  return out;
}

std::vector<std::string> screen_reply_differences(std::string_view command, const json& native) {
  // Parsing with exceptions off turns malformed text into a value that is not an object, which is
  // then reported as a difference.
  const json replies = json::parse(file_text(VELMORA_SCREEN_REPLIES), nullptr, false);
  if (!replies.is_object()) return {VELMORA_SCREEN_REPLIES " is not a JSON object"};
  const auto reply = replies.find(command);
  if (reply == replies.end()) return {"the fake bridge has no reply to " + std::string(command)};
  return shape_differences(*reply, native);
}

}  // namespace velmora::test
