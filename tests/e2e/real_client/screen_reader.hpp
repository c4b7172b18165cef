#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::e2e {

// One node of a window's accessibility tree, as a screen reader sees it.
struct Element {
  std::string role;  // AT-SPI role name: "push button", "password text", "paragraph", ...
  std::string name;
  std::string text;                         // the text content; a password field shows one bullet per character
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
  bool enabled = false;

  std::size_t characters() const;  // code points of `text`
  int centre_x() const { return x + width / 2; }
  int centre_y() const { return y + height / 2; }
};

// Reads the accessibility tree of a running program over the session's accessibility bus: what is on
// its screen, each text exactly and each control where a person would click it.
class ScreenReader {
 public:
  explicit ScreenReader(std::string application);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Every node, depth first; empty while the program has not joined the bus.
  std::vector<Element> elements() const;

 private:
  struct Connection;
  std::string application_;
  mutable std::unique_ptr<Connection> bus_;
};

// The first node with this role and name (any role or name when that is empty), or null.
const Element* find(const std::vector<Element>& elements, std::string_view role, std::string_view name = {});
// The node with this role lowest on the screen (the later one of a row), or null.
const Element* find_lowest(const std::vector<Element>& elements, std::string_view role);
// The first node with this role (any, when empty) whose text is `text`, or null.
const Element* find_text(const std::vector<Element>& elements, std::string_view role, std::string_view text);
// The first node whose text holds `part`, or null.
const Element* find_containing(const std::vector<Element>& elements, std::string_view part);
// One line per node, for failure messages.
std::string describe(const std::vector<Element>& elements);

}  // namespace velmora::e2e
