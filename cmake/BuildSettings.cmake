# Service endpoints and keys are build settings; tests inject loopback values at run time. A value of
# the wrong form stops the configuration (CheckBuildSettings.cmake).
set(VELMORA_PANEL_URL "https://panel.velmora.app:443/" CACHE STRING "Panel base address (https, explicit port)")
set(VELMORA_PANEL_IP "" CACHE STRING "IPv4 address the panel host is pinned to (empty: no pin)")
set(VELMORA_SITE_HOST "velmora.app" CACHE STRING "Product site host")
set(VELMORA_API_ORIGIN "https://api.velmora.app" CACHE STRING "Service API origin")
set(VELMORA_CONNECTIVITY_URL "https://www.gstatic.com/generate_204" CACHE STRING "Connectivity-check URL (answers 204)")
set(VELMORA_CDN_TRACE_URL "https://www.cloudflare.com/cdn-cgi/trace" CACHE STRING "CDN trace URL")
set(VELMORA_DNS_SERVERS "1.1.1.1,8.8.8.8" CACHE STRING "Public resolver addresses")
set(VELMORA_RESOLVER_URL "https://1.1.1.1" CACHE STRING "Public resolver's web server by its IPv4 address (https origin)")
set(VELMORA_RESOLVER_IPV6 "[2606:4700:4700::1111]:443" CACHE STRING "Public resolver's IPv6 address and port")
set(VELMORA_SEARCH_URL "https://www.google.com" CACHE STRING "Search engine site (https origin)")
set(VELMORA_STORAGE_URL "https://nyc3.digitaloceanspaces.com" CACHE STRING "Cloud object storage (https origin)")
set(VELMORA_CONFIG_PUBKEY "" CACHE STRING "minisign public key of the remote configuration")
set(VELMORA_UPDATE_PUBKEY "" CACHE STRING "minisign public key of updates")
set(VELMORA_DEVICE_ID_SALT "mq7-fingerprint-zr4:" CACHE STRING
    "Device-id salt; every build the panel must recognise as the same device uses the same one")
set(VELMORA_NETWORK_TEST_KEY "" CACHE STRING "Long access key of the network test's account (empty: no network test)")
# The helper stand-in makes its folder as the user who runs the client, not as an administrator: a build
# made by a user who cannot write /opt keeps it in the build folder instead.
execute_process(COMMAND test -w /opt RESULT_VARIABLE opt_not_writable)
if(opt_not_writable EQUAL 0)
  set(program_files_default "/opt")
else()
  set(program_files_default "${PROJECT_BINARY_DIR}/program-files")
endif()
set(VELMORA_PROGRAM_FILES "${program_files_default}" CACHE STRING
    "Folder of the full-device helper's folder when ProgramFiles is not set")
set(VELMORA_XRAY_SHA256 "" CACHE STRING "SHA-256 of the shipped core (empty: the installed file's own)")
set(VELMORA_WINTUN_SHA256 "" CACHE STRING "SHA-256 of the shipped wintun.dll (empty: the installed file's own)")
include(${CMAKE_CURRENT_LIST_DIR}/CheckBuildSettings.cmake)
velmora_check_build_settings()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
