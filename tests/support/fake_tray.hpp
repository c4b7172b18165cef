#pragma once
#include <map>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace velmora::test {

// A tray that remembers what it shows, for tests.
class FakeTray final : public shell::Tray {
 public:
  void set_menu(std::vector<shell::TrayItem> items, std::function<void(std::string_view)> on_click) override {
    items_ = std::move(items);
    on_click_ = std::move(on_click);
  }
  void set_item_text(std::string_view id, const std::string& text) override {
    // Updates for an id not in the menu are ignored, because find returns null.
    if (auto* item = find(id)) item->text = text;
  }
  void set_item_enabled(std::string_view id, bool enabled) override {
    if (auto* item = find(id)) item->enabled = enabled;
  }
  void set_tooltip(const std::string& text) override { tooltip_ = text; }
  void set_activate_handler(std::function<void()> handler) override { on_activate_ = std::move(handler); }

  // The returned pointer points into items_ and becomes invalid once set_menu replaces the list.
  const shell::TrayItem* item(std::string_view id) const { return const_cast<FakeTray*>(this)->find(id); }
  const std::vector<shell::TrayItem>& items() const { return items_; }
  const std::string& tooltip() const { return tooltip_; }
  // Calls the handler from the last set_menu; before any menu is set the function is empty, and
  // calling it throws std::bad_function_call.
  void click(std::string_view id) { on_click_(id); }
  void activate() { on_activate_(); }

 private:
  shell::TrayItem* find(std::string_view id) {
    for (auto& i : items_)
      if (i.id == id) return &i;
    return nullptr;
  }
  std::vector<shell::TrayItem> items_;
  std::function<void(std::string_view)> on_click_;
  std::function<void()> on_activate_;
  std::string tooltip_;
};

}  // namespace velmora::test
