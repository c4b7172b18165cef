// Reads one element past a heap block, for the address sanitizer to report.
#include <memory>

int main(int argc, char**) {
  const auto block = std::make_unique<int[]>(4);
  return block[static_cast<unsigned>(argc) + 3];  // the fault: index 4 of 4
}
