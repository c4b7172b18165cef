// A core that logs a burst of lines while troubleshooting mode is on, as a busy machine's traffic
// makes it: the main window keeps answering and the troubleshooting window keeps up with the burst.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "e2e/real_client/desktop.hpp"
#include "e2e/real_client/real_client_fixture.hpp"
#include "support/files.hpp"

namespace velmora::e2e {
namespace {

// About what 40 clients' 21,000 requests make the core log.
constexpr int kBurstLines = 21000;

class LogBurst : public RealClient {
 protected:
  // Clicks a push button of the main window, moved to the display's left edge with the
  // troubleshooting window clear of it.
  void press(const std::string& name) {
    auto button =
        wait_for("the main window's button \"" + name + "\"", [&](const std::vector<Element>& e) -> const Element* {
          for (const auto& node : e)
            if (node.role == "push button" && node.name == name && node.enabled && node.centre_x() < kLogWindowX)
              return &node;
          return nullptr;
        });
    ASSERT_TRUE(button);
    ASSERT_TRUE(desktop::click_at(button->centre_x(), button->centre_y()));
  }

  static constexpr int kLogWindowX = 400;
};

std::string burst_line(int i) {
  return "[" + std::to_string(100000 + i) +
         "] app/dispatcher: taking detour [proxy] for [tcp:127.0.0.1:" + std::to_string(8000 + i % 40) +
         "] burst line " + std::to_string(i);
}

TEST_F(LogBurst, BothWindowsKeepAnsweringThroughACoreLogBurst) {
  // The stand-in core prints these right after its banner, as fast as the client reads them.
  nlohmann::json control{{"extra_lines", nlohmann::json::array()}};
  for (int i = 0; i < kBurstLines; ++i) control["extra_lines"].push_back(burst_line(i));
  const std::string control_file = std::string(std::getenv("HOME")) + "/standin-control.json";
  test::write_text(control_file, control.dump());
  ::setenv("VELMORA_STANDIN_CONTROL", control_file.c_str(), 1);

  ASSERT_NO_FATAL_FAILURE(sign_in("burst5c1d"));
  ASSERT_NO_FATAL_FAILURE(click_on("push button", "Settings"));
  ASSERT_TRUE(wait_for_heading("Settings"));
  ASSERT_NO_FATAL_FAILURE(
      click(wait_for("the troubleshooting switch", [](const std::vector<Element>& e) -> const Element* {
        for (const auto& node : e)
          if (node.name == "Troubleshooting mode" && node.enabled &&
              (node.role.find("button") != std::string::npos || node.role == "switch"))
            return &node;
        return nullptr;
      })));
  // The troubleshooting window opens; the two are set side by side.
  ASSERT_NO_FATAL_FAILURE(set_log_window_beside_main(kLogWindowX));

  ASSERT_NO_FATAL_FAILURE(press("Connect"));
  ASSERT_NO_FATAL_FAILURE(click_button("Connect"));
  // The burst comes with the core's start: the status reaches the main window through it, the
  // troubleshooting window shows its last line, and the main window still answers a click.
  ASSERT_TRUE(wait_for_button("Disconnect"));
  ASSERT_TRUE(wait_for_text_containing("burst line " + std::to_string(kBurstLines - 1)));
  shot("after the burst");
  // Only the rows in view are drawn (and read by a screen reader), not the 2000 the view holds.
  std::size_t rows = 0;
  for (const auto& node : screen())
    if (node.text.find("burst line ") != std::string::npos) ++rows;
  EXPECT_LT(rows, 200u) << "rows of the burst drawn";
  ASSERT_NO_FATAL_FAILURE(press("Account"));
  ASSERT_TRUE(wait_for_heading("Account"));
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace velmora::e2e
