/*
 * Converts the preference record to and from settings.json text. Reading parses the text strictly,
 * builds one member reader per pref_table row, and lets read_record fill a default Prefs by key or
 * by position. Nested records (Split, Notice) go through the same read_record. Writing walks the
 * same table, so the written key order is also the order the positional form expects. Each reader
 * returns an error string rather than throwing, and the first error ends the whole read.
 */
#include "settings/prefs_json.hpp"

#include <functional>
#include <type_traits>
#include <vector>

#include "settings/pref_table.hpp"

namespace velmora {
namespace {

using Error = std::string;

// No coercion: 1, "true" or null are rejected, and only a JSON boolean passes.
Result<bool, Error> read_bool(const json& v) {
  if (!v.is_boolean()) return Error("expected true or false");
  return v.get<bool>();
}

Result<std::string, Error> read_string(const json& v) {
  if (!v.is_string()) return fail(Error("expected a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>, Error> read_optional_string(const json& v) {
  // Null stands for an absent value; any other non-string is an error.
  if (v.is_null()) return std::optional<std::string>{};
  auto s = read_string(v);
  if (!s) return s.error();
  return std::optional<std::string>(std::move(*s));
}

Result<std::uint64_t, Error> read_u64(const json& v) {
  // Only a non-negative integer passes: 42 is read, while -1, 4.5 and "42" are rejected.
  if (!v.is_number_unsigned()) return Error("expected a non-negative integer");
  return v.get<std::uint64_t>();
}

// One non-string element rejects the whole list; order and duplicates are kept as given.
Result<std::vector<std::string>, Error> read_string_list(const json& v) {
  if (!v.is_array()) return Error("expected an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return Error("expected an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Accepts either spelling from enum_spelling; a name the table lacks, such as "fast", gives
// "unknown name fast".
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

// In the object form each key is matched by name and unknown keys are ignored. Members whose key
// is absent keep whatever value they already had. The first failing member stops the read, with
// its error prefixed by its key.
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
    // The array form fills members by position, so an array shorter than the list leaves the rest
    // as they were: [false, "de"] sets only the first two preferences.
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

// Parts the input leaves out keep Split's defaults (mode off, empty lists); the lists are taken as
// written.
Result<Split, Error> read_split(const json& v) {
  Split split;
  std::optional<Error> err = read_record(v, {{"mode",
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

// Stored in a std::map, so languages come out in ascending byte order whatever the file's order.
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

// How a preference of type T reads from settings.json.
template <class T>
Result<T, Error> read_pref(const json& v) {
  // Chosen at compile time from the row's member type; a row of any other type stops the build at
  // the static_assert below.
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return read_optional_string(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(v);
  } else if constexpr (std::is_same_v<T, Split>) {
    return read_split(v);
  } else if constexpr (std::is_same_v<T, RouteMode>) {
    return read_enum<RouteMode>(v, route_mode_from_json_name);
  } else if constexpr (std::is_same_v<T, RouteVia>) {
    // An unreadable way in falls back to automatic and keeps the rest of the file.
    auto name = enum_spelling(v);
    // For example, {"chain": null} reads as Chain, while 7 or "fast" read as Auto.
    auto via = name ? route_via_from_json_name(*name) : std::nullopt;
    return via.value_or(RouteVia::Auto);
  } else {
    static_assert(std::is_same_v<T, std::optional<Notice>>, "a preference of a type without a JSON form");
    // Null means no notice; otherwise a malformed notice fails this preference, and so the whole
    // file.
    if (v.is_null()) return std::optional<Notice>{};
    auto notice = notice_from_json(v);
    if (!notice) return notice.error();
    return std::optional<Notice>(std::move(*notice));
  }
}

// How a preference's value is written: absent optionals as null, enumerations by their names.
ordered_json pref_to_json(bool v) { return v; }
ordered_json pref_to_json(const std::string& v) { return v; }
ordered_json pref_to_json(std::uint64_t v) { return v; }
ordered_json pref_to_json(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }
// Enumerations are written as plain name strings, which read_enum accepts back.
ordered_json pref_to_json(RouteMode v) { return to_json_name(v); }
ordered_json pref_to_json(RouteVia v) { return to_json_name(v); }
ordered_json pref_to_json(const Split& v) { return split_to_json(v); }
ordered_json pref_to_json(const std::optional<Notice>& v) { return v ? notice_to_json(*v) : ordered_json(nullptr); }

}  // namespace

// Either "speed" or {"speed": null} gives "speed"; {"speed": 1} or a two-key object gives none.
std::optional<std::string> enum_spelling(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  return std::nullopt;
}

Result<Notice, std::string> notice_from_json(const json& value) {
  Notice notice;
  // read_record says nothing about absent keys, so these flags record whether id and text were
  // seen; an array of one element sets only id and is rejected below.
  bool has_id = false, has_text = false;
  std::optional<Error> err = read_record(value, {{"id",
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
  // Checked before parsing so that blank text and a top-level scalar get their own messages: "   "
  // gives "empty file", and "true" gives "expected an object or an array".
  std::size_t start = text.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return std::string("empty file");
  if (text[start] != '{' && text[start] != '[') return std::string("expected an object or an array");
  auto doc = parse_strict_json(text);
  if (!doc) return doc.error();

  // Starts from the member initialisers, so any key the file omits keeps its default.
  Prefs p;
  std::vector<Member> members;
  for_each_pref([&](const auto& row) {
    using T = typename std::decay_t<decltype(row)>::Value;
    // Each reader writes through the row's member pointer into p, which outlives the read_record
    // call below.
    members.push_back({row.key, [&p, member = row.member](const json& v) -> std::optional<Error> {
                         auto value = read_pref<T>(v);
                         if (!value) return value.error();
                         p.*member = std::move(*value);
                         return std::nullopt;
                       }});
  });
  // On any error p is dropped whole; no partly read record is returned.
  if (std::optional<Error> err = read_record(*doc, members)) return *err;
  return p;
}

ordered_json split_to_json(const Split& split) {
  // The key order mode, sites, apps matches the positional order read_split accepts.
  return ordered_json{{"mode", to_json_name(split.mode)}, {"sites", split.sites}, {"apps", split.apps}};
}

ordered_json notice_to_json(const Notice& notice) {
  ordered_json text = ordered_json::object();
  for (const auto& [lang, t] : notice.text) text[lang] = t;
  ordered_json out{{"id", notice.id}, {"text", std::move(text)}};
  // An absent until is written as null, which read_optional_u64 reads back as absent; the keys id,
  // text, until follow the reader's positional order.
  out["until"] = notice.until ? ordered_json(*notice.until) : ordered_json(nullptr);
  return out;
}

ordered_json prefs_to_json(const Prefs& p) {
  ordered_json out = ordered_json::object();
  // Keys follow pref_table, the same order in which the array form of the file is read.
  for_each_pref([&](const auto& row) { out[std::string(row.key)] = pref_to_json(p.*(row.member)); });
  return out;
}

std::string prefs_to_json_text(const Prefs& prefs) {
  // Two-space indentation, non-ASCII kept as is, and invalid UTF-8 replaced rather than throwing
  // an exception.
  return prefs_to_json(prefs).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace velmora
