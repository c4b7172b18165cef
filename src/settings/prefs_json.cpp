#include "settings/prefs_json.hpp"

#include <array>
#include <functional>

namespace velmora {
namespace {

using Error = std::string;

Result<bool, Error> read_bool(const json& v) {
  if (!v.is_boolean()) return Error("expected true or false");
  return v.get<bool>();
}

Result<std::string, Error> read_string(const json& v) {
  if (!v.is_string()) return fail(Error("expected a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>, Error> read_optional_string(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return s.error();
  return std::optional<std::string>(std::move(*s));
}

Result<std::uint64_t, Error> read_u64(const json& v) {
  if (!v.is_number_unsigned()) return Error("expected a non-negative integer");
  return v.get<std::uint64_t>();
}

Result<std::vector<std::string>, Error> read_string_list(const json& v) {
  if (!v.is_array()) return Error("expected an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return Error("expected an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

template <class E>
Result<E, Error> read_enum(const json& v, std::optional<E> (*from_name)(std::string_view)) {
  auto name = enum_spelling(v);
  if (!name) return Error("expected a name");
  auto e = from_name(*name);
  if (!e) return Error("unknown name " + *name);
  return *e;
}

// Reads a record given as an object (by key) or as an array (by position) into its members.
using MemberReader = std::function<std::optional<Error>(const json&)>;
struct Member {
  std::string_view key;
  MemberReader read;
};

std::optional<Error> read_record(const json& v, const std::vector<Member>& members) {
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      for (const auto& m : members) {
        if (m.key != key) continue;
        if (auto err = m.read(value)) return key + ": " + *err;
      }
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    if (v.size() > members.size()) return Error("too many elements");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto err = members[i].read(v[i])) return std::string(members[i].key) + ": " + *err;
    return std::nullopt;
  }
  return Error("expected an object or an array");
}

template <class T>
MemberReader into(T& target, Result<T, Error> (*reader)(const json&)) {
  return [&target, reader](const json& v) -> std::optional<Error> {
    auto r = reader(v);
    if (!r) return r.error();
    target = std::move(*r);
    return std::nullopt;
  };
}

Result<Split, Error> read_split(const json& v) {
  Split split;
  std::optional<Error> err = read_record(
      v, {{"mode",
           [&](const json& m) -> std::optional<Error> {
             auto mode = read_enum<SplitMode>(m, split_mode_from_json_name);
             if (!mode) return mode.error();
             split.mode = *mode;
             return std::nullopt;
           }},
          {"sites", into(split.sites, read_string_list)},
          {"apps", into(split.apps, read_string_list)}});
  if (err) return *err;
  return split;
}

Result<std::map<std::string, std::string>, Error> read_text_map(const json& v) {
  if (!v.is_object()) return Error("expected an object of texts");
  std::map<std::string, std::string> out;
  for (const auto& [lang, text] : v.items()) {
    if (!text.is_string()) return Error("expected an object of texts");
    out.emplace(lang, text.get<std::string>());
  }
  return out;
}

Result<std::optional<std::uint64_t>, Error> read_optional_u64(const json& v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  auto n = read_u64(v);
  if (!n) return n.error();
  return std::optional<std::uint64_t>(*n);
}

}  // namespace

std::optional<std::string> enum_spelling(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  return std::nullopt;
}

Result<Notice, std::string> notice_from_json(const json& value) {
  Notice notice;
  bool has_id = false, has_text = false;
  std::optional<Error> err = read_record(
      value, {{"id",
               [&](const json& v) -> std::optional<Error> {
                 auto s = read_string(v);
                 if (!s) return s.error();
                 notice.id = std::move(*s);
                 has_id = true;
                 return std::nullopt;
               }},
              {"text",
               [&](const json& v) -> std::optional<Error> {
                 auto m = read_text_map(v);
                 if (!m) return m.error();
                 notice.text = std::move(*m);
                 has_text = true;
                 return std::nullopt;
               }},
              {"until", into(notice.until, read_optional_u64)}});
  if (err) return "notice: " + *err;
  if (!has_id || !has_text) return std::string("notice: missing id or text");
  return notice;
}

Result<Prefs, std::string> prefs_from_json_text(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return std::string("empty file");
  if (text[start] != '{' && text[start] != '[') return std::string("expected an object or an array");
  auto doc = parse_strict_json(text);
  if (!doc) return doc.error();

  Prefs p;
  auto route_mode = [&](const json& v) -> std::optional<Error> {
    auto m = read_enum<RouteMode>(v, route_mode_from_json_name);
    if (!m) return m.error();
    p.routeMode = *m;
    return std::nullopt;
  };
  // An unreadable way in falls back to automatic and keeps the rest of the file.
  auto route_via = [&](const json& v) -> std::optional<Error> {
    auto name = enum_spelling(v);
    auto via = name ? route_via_from_json_name(*name) : std::nullopt;
    p.routeVia = via.value_or(RouteVia::Auto);
    return std::nullopt;
  };
  auto notice = [&](const json& v) -> std::optional<Error> {
    if (v.is_null()) {
      p.notice.reset();
      return std::nullopt;
    }
    auto n = notice_from_json(v);
    if (!n) return n.error();
    p.notice = std::move(*n);
    return std::nullopt;
  };
  std::optional<Error> err = read_record(*doc, {
                                                   {"closeToTray", into(p.closeToTray, read_bool)},
                                                   {"language", into(p.language, read_string)},
                                                   {"tunMode", into(p.tunMode, read_bool)},
                                                   {"split", into(p.split, read_split)},
                                                   {"routeMode", route_mode},
                                                   {"routeVia", route_via},
                                                   {"killSwitch", into(p.killSwitch, read_bool)},
                                                   {"panelUrl", into(p.panelUrl, read_optional_string)},
                                                   {"panelIssued", into(p.panelIssued, read_u64)},
                                                   {"panelIp", into(p.panelIp, read_optional_string)},
                                                   {"probeKey", into(p.probeKey, read_optional_string)},
                                                   {"lastRoute", into(p.lastRoute, read_optional_string)},
                                                   {"connectOnStart", into(p.connectOnStart, read_bool)},
                                                   {"blockAds", into(p.blockAds, read_bool)},
                                                   {"notice", notice},
                                                   {"noticeDismissed", into(p.noticeDismissed, read_optional_string)},
                                                   {"debug", into(p.debug, read_bool)},
                                                   {"place", into(p.place, read_optional_string)},
                                               });
  if (err) return *err;
  return p;
}

ordered_json split_to_json(const Split& split) {
  return ordered_json{{"mode", to_json_name(split.mode)}, {"sites", split.sites}, {"apps", split.apps}};
}

ordered_json notice_to_json(const Notice& notice) {
  ordered_json text = ordered_json::object();
  for (const auto& [lang, t] : notice.text) text[lang] = t;
  ordered_json out{{"id", notice.id}, {"text", std::move(text)}};
  out["until"] = notice.until ? ordered_json(*notice.until) : ordered_json(nullptr);
  return out;
}

ordered_json prefs_to_json(const Prefs& p) {
  auto opt = [](const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); };
  ordered_json out = ordered_json::object();
  out["closeToTray"] = p.closeToTray;
  out["language"] = p.language;
  out["tunMode"] = p.tunMode;
  out["split"] = split_to_json(p.split);
  out["routeMode"] = to_json_name(p.routeMode);
  out["routeVia"] = to_json_name(p.routeVia);
  out["killSwitch"] = p.killSwitch;
  out["panelUrl"] = opt(p.panelUrl);
  out["panelIssued"] = p.panelIssued;
  out["panelIp"] = opt(p.panelIp);
  out["probeKey"] = opt(p.probeKey);
  out["lastRoute"] = opt(p.lastRoute);
  out["connectOnStart"] = p.connectOnStart;
  out["blockAds"] = p.blockAds;
  out["notice"] = p.notice ? notice_to_json(*p.notice) : ordered_json(nullptr);
  out["noticeDismissed"] = opt(p.noticeDismissed);
  out["debug"] = p.debug;
  out["place"] = opt(p.place);
  return out;
}

std::string prefs_to_json_text(const Prefs& prefs) {
  return prefs_to_json(prefs).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace velmora
