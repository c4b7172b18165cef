/*
 * Parses JSON through nlohmann's SAX interface into a DOM, using a builder that applies extra
 * rules. StrictDomBuilder keeps a stack of pointers to the open containers, with a parallel stack
 * of key sets, so each object rejects a key seen before and each new container is checked against
 * the depth limit. parse_strict rejects a leading UTF-8 byte-order mark before parsing, then hands
 * the text to sax_parse and turns a refusal into the builder's message. The two public parse
 * functions differ only in the JSON type.
 */
#include "util/strict_json.hpp"

#include <set>
#include <vector>

namespace velmora {
namespace {

// Builds the DOM like nlohmann's own SAX DOM builder, remembering the keys of each open object and
// stopping the parse at the first container past the depth limit.
template <class Json>
class StrictDomBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    // Arrays also push an empty set onto keys_, so keys_.back() always belongs to the innermost
    // open container. Only objects call key().
    if (!keys_.back().insert(k).second) {
      error_ = "duplicate key \"" + k + "\"";
      return false;
    }
    // Used by the next put, which places the member's value under this key.
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    // Arrays and objects push onto both stacks in open, so end_array can reuse this pop.
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return end_object(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool open(Json container) {
    // With the limit at 128, the 128 outer containers open and the 129th is refused, which stops
    // the parse at once.
    if (stack_.size() == max_json_depth) {
      error_ = "nested deeper than " + std::to_string(max_json_depth) + " levels";
      return false;
    }
    // The pointers stay valid because only the innermost open container receives new children. Any
    // reallocation moves only its children, all of which are already closed.
    stack_.push_back(put(std::move(container)));
    keys_.emplace_back();
    return true;
  }

  template <class V>
  Json* put(V&& v) {
    // With no container open, the value is the whole document.
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(Json(std::forward<V>(v)));
      return &parent.back();
    }
    return &add_member(parent.template get_ref<typename Json::object_t&>(), std::move(pending_key_),
                       Json(std::forward<V>(v)));
  }

  // The key is known to be new: an ordered object appends without its linear search for the key,
  // which would make a reply of many members quadratic.
  template <class Object>
  static Json& add_member(Object& members, std::string key, Json value) {
    // A type that exposes Container is taken as the ordered map and appended to directly as its
    // base vector. Any other object type uses its own emplace.
    if constexpr (requires { typename Object::Container; })
      return static_cast<typename Object::Container&>(members).emplace_back(std::move(key), std::move(value)).second;
    else
      return members.emplace(std::move(key), std::move(value)).first->second;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
  std::string error_;
};

template <class Json>
Result<Json, std::string> parse_strict(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return std::string("byte-order mark before the JSON value");
  Json root;
  StrictDomBuilder<Json> builder(root);
  // strict=true rejects anything but whitespace after the value; the final false leaves comments
  // as errors.
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false))
    return builder.error().empty() ? std::string("malformed JSON") : builder.error();
  return root;
}

}  // namespace

Result<json, std::string> parse_strict_json(std::string_view text) { return parse_strict<json>(text); }
Result<ordered_json, std::string> parse_strict_ordered_json(std::string_view text) {
  return parse_strict<ordered_json>(text);
}

// Indent -1 gives one line; ensure_ascii false keeps UTF-8 as it is, and replace swaps invalid
// bytes instead of throwing.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace velmora
