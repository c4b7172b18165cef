#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/strict_json.hpp"

// The replies the web UI's screen tests get from their fake bridge in place of the native side
// (ui/screens/replies.json), held against what the native side answers: a field the native side
// renames or drops fails here, before the screens pass on a reply the client never sends.
namespace velmora::test {

// Where `native` lacks what the fake hands out. Every member of `fake` must be in `native` with a value
// of the same kind (object, array, text, number, true/false), and so on inward; each element of a
// `fake` array is held against the native element at the same place, or the last one. A null on either
// side holds against any value (a field that may be empty: which it is depends on the inputs);
// members only `native` has are left alone (the fake may answer only what the screens read). Each
// entry names the place, e.g. "/routes/0/kind: text in the fake, a number natively".
std::vector<std::string> shape_differences(const json& fake, const json& native);

// The same for the fake's reply to `command`; a fixture file that cannot be read, or has no reply to
// `command`, is a difference too.
std::vector<std::string> screen_reply_differences(std::string_view command, const json& native);

}  // namespace velmora::test
