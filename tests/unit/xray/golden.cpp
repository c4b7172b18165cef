#include "golden.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::test {

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void expect_golden(const std::string& name, const json& actual) {
  const std::string path = std::string(VELMORA_XRAY_GOLDEN_DIR) + "/" + name + ".json";
  const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << actual.dump(2) << "\n";
    return;
  }
  const auto expected = parse_strict_json(read_text_file(path));
  ASSERT_TRUE(expected.ok()) << path << ": " << expected.error();
  EXPECT_EQ(*expected, actual) << name << "\nexpected: " << expected->dump() << "\nactual:   " << actual.dump();
}

}  // namespace velmora::test
