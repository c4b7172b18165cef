# Run with `cmake -DSOURCE_DIR=<source> -P build_settings_test.cmake`. Each row sets one build setting
# over a set of good values, checks them as a configuration would, and expects it accepted or refused
# (a refusal names the setting).
cmake_minimum_required(VERSION 3.25)
if(CHECK_ONLY)
  include(${SOURCE_DIR}/cmake/CheckBuildSettings.cmake)
  velmora_check_build_settings()
  return()
endif()

set(good
  "VELMORA_PANEL_URL=https://panel.example.org:443/"
  "VELMORA_PANEL_IP=203.0.113.7"
  "VELMORA_SITE_HOST=example.org"
  "VELMORA_API_ORIGIN=https://api.example.org"
  "VELMORA_CONNECTIVITY_URL=https://check.example.org/generate_204"
  "VELMORA_CDN_TRACE_URL=https://cdn.example.org/cdn-cgi/trace"
  "VELMORA_DNS_SERVERS=1.1.1.1,8.8.8.8"
  "VELMORA_RESOLVER_URL=https://1.1.1.1"
  "VELMORA_RESOLVER_IPV6=[2606:4700:4700::1111]:443"
  "VELMORA_SEARCH_URL=https://search.example.org"
  "VELMORA_STORAGE_URL=https://storage.example.org"
  "VELMORA_CONFIG_PUBKEY="
  "VELMORA_UPDATE_PUBKEY="
  "VELMORA_NETWORK_TEST_KEY=")

set(key "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDEyMzQ1Njc4OUFCQ0RFRgpSV1R2emF1SlowVWpBUUFCQWdNRUJRWUhDQWtLQ3d3TkRnOFFFUklURkJVV0Z4Z1pHaHNjSFI0Zgo=")
# The same text with the key line starting "QW": not an Ed25519 key.
set(not_ed25519 "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDEyMzQ1Njc4OUFCQ0RFRgpRV1R2emF1SlowVWpBUUFCQWdNRUJRWUhDQWtLQ3d3TkRnOFFFUklURkJVV0Z4Z1pHaHNjSFI0Zgo=")
string(SUBSTRING "${key}" 0 148 key_cut)

# setting | value | accepted or refused
set(rows
  "VELMORA_PANEL_URL|https://127.0.0.1:8443/|accepted"
  "VELMORA_PANEL_URL|https://[::1]:8443/base/|accepted"
  "VELMORA_PANEL_URL|https://panel.example.org/|refused"
  "VELMORA_PANEL_URL|http://panel.example.org:443/|refused"
  "VELMORA_PANEL_URL|https://panel.example.org:0/|refused"
  "VELMORA_PANEL_URL|https://panel.example.org:65536/|refused"
  "VELMORA_PANEL_URL|https://user@panel.example.org:443/|refused"
  "VELMORA_PANEL_URL|https://panel example.org:443/|refused"
  "VELMORA_PANEL_URL||refused"
  "VELMORA_PANEL_IP||accepted"
  "VELMORA_PANEL_IP|panel.example.org|refused"
  "VELMORA_PANEL_IP|203.0.113.256|refused"
  "VELMORA_PANEL_IP|203.0.113|refused"
  "VELMORA_PANEL_IP|2001:db8::1|refused"
  "VELMORA_SITE_HOST|localhost:8443|accepted"
  "VELMORA_SITE_HOST|https://example.org|refused"
  "VELMORA_SITE_HOST|example.org/buy|refused"
  "VELMORA_SITE_HOST|-example.org|refused"
  "VELMORA_SITE_HOST||refused"
  "VELMORA_API_ORIGIN|https://api.example.org:8443|accepted"
  "VELMORA_API_ORIGIN|http://api.example.org|refused"
  "VELMORA_API_ORIGIN|https://api.example.org/|refused"
  "VELMORA_CONNECTIVITY_URL|https://127.0.0.1:8443/generate_204|accepted"
  "VELMORA_CONNECTIVITY_URL|http://check.example.org/generate_204|refused"
  "VELMORA_CONNECTIVITY_URL|check.example.org/generate_204|refused"
  "VELMORA_CONNECTIVITY_URL|https:///generate_204|refused"
  "VELMORA_CONNECTIVITY_URL|https://check.example.org/generate_204#x|refused"
  "VELMORA_CDN_TRACE_URL|http://cdn.example.org/cdn-cgi/trace|refused"
  "VELMORA_CDN_TRACE_URL|ftp://cdn.example.org/cdn-cgi/trace|refused"
  "VELMORA_DNS_SERVERS|9.9.9.9|accepted"
  "VELMORA_DNS_SERVERS|1.1.1.1,2606:4700:4700::1111|accepted"
  "VELMORA_DNS_SERVERS||refused"
  "VELMORA_DNS_SERVERS|1.1.1.1,|refused"
  "VELMORA_DNS_SERVERS|1.1.1.1, 8.8.8.8|refused"
  "VELMORA_DNS_SERVERS|dns.example.org|refused"
  "VELMORA_DNS_SERVERS|1.1.1.1,8.8.8.888|refused"
  "VELMORA_DNS_SERVERS|1:2:3|refused"
  "VELMORA_RESOLVER_URL|https://127.0.0.1:8443|accepted"
  "VELMORA_RESOLVER_URL|https://dns.example.org|refused"
  "VELMORA_RESOLVER_URL|https://1.1.1.1/|refused"
  "VELMORA_RESOLVER_URL|http://1.1.1.1|refused"
  "VELMORA_RESOLVER_URL|https://1.1.1.300|refused"
  "VELMORA_RESOLVER_IPV6|[::1]:8443|accepted"
  "VELMORA_RESOLVER_IPV6|[2606:4700:4700::1111]|refused"
  "VELMORA_RESOLVER_IPV6|2606:4700:4700::1111:443|refused"
  "VELMORA_RESOLVER_IPV6|[1.1.1.1]:443|refused"
  "VELMORA_RESOLVER_IPV6|[::1]:0|refused"
  "VELMORA_SEARCH_URL|https://localhost:8443|accepted"
  "VELMORA_SEARCH_URL|https://search.example.org/|refused"
  "VELMORA_STORAGE_URL|http://storage.example.org|refused"
  "VELMORA_CONFIG_PUBKEY|${key}|accepted"
  "VELMORA_CONFIG_PUBKEY|${key_cut}|refused"
  "VELMORA_CONFIG_PUBKEY|${not_ed25519}|refused"
  "VELMORA_CONFIG_PUBKEY|RWTvzauJZ0UjAQABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f|refused"
  "VELMORA_UPDATE_PUBKEY|${key}|accepted"
  "VELMORA_UPDATE_PUBKEY|not a key|refused"
  "VELMORA_NETWORK_TEST_KEY|vo1.eyJrIjoidCIsImwiOlsieCJdfQ|accepted"
  "VELMORA_NETWORK_TEST_KEY|eyJrIjoidCIsImwiOlsieCJdfQ|refused"
  "VELMORA_NETWORK_TEST_KEY|vo1.eyJrIjoidCJ9+/=|refused")

set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 setting)
  list(GET fields 1 value)
  list(GET fields 2 expected)
  set(definitions "")
  foreach(pair IN LISTS good)
    string(REGEX REPLACE "=.*" "" name "${pair}")
    if(NOT name STREQUAL setting)
      list(APPEND definitions "-D${pair}")
    endif()
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} ${definitions} "-D${setting}=${value}" -DCHECK_ONLY=ON -DSOURCE_DIR=${SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "accepted" AND NOT result EQUAL 0)
    list(APPEND failures "${setting}='${value}' was refused:\n${output}")
  elseif(expected STREQUAL "refused" AND (result EQUAL 0 OR NOT output MATCHES "${setting}"))
    list(APPEND failures "${setting}='${value}' was not refused (or the refusal does not name it):\n${output}")
  endif()
endforeach()

# The good values themselves pass, and a refusal lists every setting that cannot work.
set(definitions "")
foreach(pair IN LISTS good)
  list(APPEND definitions "-D${pair}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${definitions} -DCHECK_ONLY=ON -DSOURCE_DIR=${SOURCE_DIR}
                        -P ${CMAKE_CURRENT_LIST_FILE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  list(APPEND failures "the good values were refused:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${definitions} -DVELMORA_PANEL_IP=x -DVELMORA_CDN_TRACE_URL=x
                        -DCHECK_ONLY=ON -DSOURCE_DIR=${SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "VELMORA_PANEL_IP" OR NOT output MATCHES "VELMORA_CDN_TRACE_URL")
  list(APPEND failures "two bad settings were not both named:\n${output}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
