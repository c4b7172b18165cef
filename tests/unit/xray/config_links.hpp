#pragma once
#include <gtest/gtest.h>

#include <string>

#include "xray/share_link.hpp"

// Share links the configuration tests build from.
namespace velmora::test {

inline const std::string kUuid = "0f8e6a4c-1b2d-4e3f-9a8b-7c6d5e4f3a2b";
inline const std::string kPin = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

inline const std::string kRealityVision =
    "vless://" + kUuid +
    "@r1.example.com:443?security=reality&sni=www.disguise.org&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
    "&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&fp=chrome#Amsterdam%20(main)";
inline const std::string kRealityXhttp =
    "vless://" + kUuid +
    "@r2.example.com:8443?security=reality&sni=www.disguise.org&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc"
    "&type=xhttp&path=%2Fxh&mode=stream-one#Amsterdam";
inline const std::string kCdn = "vless://" + kUuid +
                                "@cdn.example.net:443?security=tls&sni=cdn.example.net&type=xhttp&path=%2Fapi"
                                "&alpn=h2,http/1.1&fp=firefox#Warsaw";
inline const std::string kHysteria =
    "hy2://hyuser:hypass@hy.example.com:443?pcs=" + kPin + "&sni=hy.example.com#Berlin";
inline const std::string kHysteriaSalamander =
    "hysteria2://hyuser@hy2.example.com:8443?pinSHA256=" + kPin + "&obfs=salamander&obfs-password=m0sk+it#Berlin%20(x)";

inline xray::ShareLink link(const std::string& text) {
  auto parsed = xray::parse_share_link(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : xray::ShareLink{};
}

}  // namespace velmora::test
