/*
 * Turns a second start's arguments and working folder into bytes and back. encode writes the
 * magic, the argument count, the folder, then each argument. decode accepts only input that
 * decodes completely. The size limit, the bounded count and the length checks keep a bad message
 * from asking for more memory than its bytes justify.
 */
#include "platform/linux/single_instance_message.hpp"

#include <cstdint>

namespace velmora::platform::detail {
namespace {

constexpr std::string_view magic = "VLI1";

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first: 5 becomes 05 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

bool take_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // The cast through unsigned char keeps a byte such as 0xff from sign-extending into the higher
  // bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& text) {
  std::uint32_t size;
  // A length larger than the bytes left fails before anything is copied.
  if (!take_u32(in, size) || in.size() < size) return false;
  text.assign(in.substr(0, size));
  in.remove_prefix(size);
  return true;
}

}  // namespace

std::string encode(const SecondStartMessage& message) {
  std::string out(magic);
  put_u32(out, static_cast<std::uint32_t>(message.args.size()));
  put_text(out, message.cwd);
  for (const auto& arg : message.args) put_text(out, arg);
  return out;
}

std::optional<SecondStartMessage> decode(std::string_view in) {
  // The size is checked first, so nothing larger than 1 MiB is parsed.
  if (in.size() > max_second_start_message || !in.starts_with(magic)) return std::nullopt;
  in.remove_prefix(magic.size());
  std::uint32_t count;
  SecondStartMessage message;
  // Each argument takes at least its 4-byte length, which bounds the count by the bytes present.
  if (!take_u32(in, count) || !take_text(in, message.cwd) || count > in.size() / 4) return std::nullopt;
  // The count was bounded above, so a 1 MiB message creates at most 262144 empty strings here.
  message.args.resize(count);
  for (auto& arg : message.args) {
    if (!take_text(in, arg)) return std::nullopt;
  }
  if (!in.empty()) return std::nullopt;
  return message;
}

}  // namespace velmora::platform::detail
