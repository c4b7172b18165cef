# Turns resources/error-texts.json into a C++ initializer list of {variant, text} pairs, in tag order.
set(variants InvalidToken NotSignedIn AccountUnavailable Credentials TokenNotFound SubscriptionInactive
    DeviceLimit PanelUnreachable PanelHttp Network NoRouteOfKind IncludeEmpty NoVlessLink UnsupportedLink
    Busy PortInUse CoreStart SystemProxy Io Internal)
file(READ ${IN} json)
set(out "// Generated from resources/error-texts.json; do not edit.\n")
foreach(key IN LISTS variants)
  string(JSON text GET "${json}" ${key})
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(APPEND out "{\"${key}\", \"${text}\"},\n")
endforeach()
file(WRITE ${OUT} "${out}")
