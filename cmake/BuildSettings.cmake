# The maker's values compiled into the shell. Presets select them; every value is checked here so
# that a build with inconsistent settings fails at configure time rather than when a user starts it.

set(MERROWIN_APP_IDENTIFIER "no.merrowin.desktop" CACHE STRING "Reverse-domain application identifier")
set(MERROWIN_WEB_APP_URL "https://app.merrowin.no/" CACHE STRING "URL of the web app (path must be /)")
set(MERROWIN_API_BASE_URL "https://api.merrowin.no/merrowin" CACHE STRING "API base URL, no trailing slash")
set(MERROWIN_UPDATE_ENDPOINT "https://releases.merrowin.no/stable/latest.json" CACHE STRING "Update endpoint")
set(MERROWIN_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkJDMjNGMEE0NzM1MTM1NQpSV1JWRXpWSENqL0N1MzlOLy93NVlSQXUvNmdYZ3o1NDZYOVAyZXhwV1VqeklmMzN0WnNkUU93TAo="
    CACHE STRING "Base64 of the minisign public key file that update signatures are verified against")
set(MERROWIN_IN_APP_DOMAINS "idporten.no;altinn.no" CACHE STRING "Sign-in domains kept inside the shell, in order")

# Development builds (the dev, test and asan presets) may name one extra CA certificate, in PEM,
# that the shell's HTTP clients trust in addition to the system's roots, so that the local
# development server and the tests can speak HTTPS. A release build cannot carry one.
set(MERROWIN_DEVELOPMENT_BUILD OFF CACHE BOOL "Build for development and tests, not for users")
set(MERROWIN_EXTRA_CA_FILE "" CACHE FILEPATH "PEM CA certificate trusted besides the system's roots (development builds only)")

# The pause between update checks. Six hours for users; development builds may check more often so
# that the development server and the tests can show a second check within a run.
set(MERROWIN_UPDATE_RECHECK_SECONDS 21600 CACHE STRING "Seconds between update checks (development builds only may change it)")

# Where the program fetches the WebView2 Runtime's bootstrapper when the runtime is missing
# (Microsoft's fixed link), and the signer its Authenticode signature must name; the tests serve a
# stand-in of their own, signed by their own test CA.
set(MERROWIN_WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
    CACHE STRING "Download address of the WebView2 Runtime's Evergreen bootstrapper (https)")
set(MERROWIN_WEBVIEW2_BOOTSTRAPPER_SIGNER "Microsoft Corporation"
    CACHE STRING "Subject name of the certificate that must have signed the WebView2 bootstrapper")

set(MERROWIN_PRODUCT_NAME "Merrowin")
set(MERROWIN_HTTP_PRODUCT_TOKEN "Merrowin-Desktop/${PROJECT_VERSION}")

function(merrowin_refuse what value why)
  message(FATAL_ERROR "Refusing to configure: ${what} \"${value}\" ${why}")
endfunction()

# Application identifier: a reverse-domain name, used in file, lock and credential names.
if(NOT MERROWIN_APP_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  merrowin_refuse(MERROWIN_APP_IDENTIFIER "${MERROWIN_APP_IDENTIFIER}" "is not a reverse-domain name")
endif()

# Web-app URL: absolute http(s), a plain host (no user info), optional port, path exactly "/".
# The origin constant is derived from it here, so the two can never disagree; a unit test checks
# the derivation against the URL parser.
set(_host_re "(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)")
if(NOT MERROWIN_WEB_APP_URL MATCHES "^(https?)://${_host_re}(:([0-9]+))?/$")
  merrowin_refuse(MERROWIN_WEB_APP_URL "${MERROWIN_WEB_APP_URL}"
                  "is not an absolute http(s) URL of a host with the path \"/\"")
endif()
set(_scheme "${CMAKE_MATCH_1}")
string(TOLOWER "${CMAKE_MATCH_2}" _host)
set(_port "${CMAKE_MATCH_4}")
if(_host MATCHES "^\\.|\\.\\.|^-")
  merrowin_refuse(MERROWIN_WEB_APP_URL "${MERROWIN_WEB_APP_URL}" "has an invalid host")
endif()
if(NOT _port STREQUAL "")
  math(EXPR _port "${_port}")  # drops leading zeros, as URL parsing does
  if(_port GREATER 65535)
    merrowin_refuse(MERROWIN_WEB_APP_URL "${MERROWIN_WEB_APP_URL}" "has a port above 65535")
  endif()
endif()
if((_scheme STREQUAL "https" AND _port STREQUAL "443") OR (_scheme STREQUAL "http" AND _port STREQUAL "80"))
  set(_port "")
endif()
if(_port STREQUAL "")
  set(MERROWIN_WEB_APP_ORIGIN "${_scheme}://${_host}")
else()
  set(MERROWIN_WEB_APP_ORIGIN "${_scheme}://${_host}:${_port}")
endif()

# API base URL: absolute http(s); the refresh path is appended to it, so no trailing slash.
if(MERROWIN_API_BASE_URL MATCHES "/$")
  merrowin_refuse(MERROWIN_API_BASE_URL "${MERROWIN_API_BASE_URL}" "ends with a slash")
endif()
if(NOT MERROWIN_API_BASE_URL MATCHES "^https?://${_host_re}(:[0-9]+)?(/[^?#]*)?$")
  merrowin_refuse(MERROWIN_API_BASE_URL "${MERROWIN_API_BASE_URL}" "is not an absolute http(s) URL")
endif()

# Plain http only where a development build talks to a local server: users' logins and pages go
# over TLS.
if(NOT MERROWIN_DEVELOPMENT_BUILD)
  foreach(_setting IN ITEMS MERROWIN_WEB_APP_URL MERROWIN_API_BASE_URL)
    if(${_setting} MATCHES "^http://")
      merrowin_refuse(${_setting} "${${_setting}}"
                      "uses plain http, which only a development build (MERROWIN_DEVELOPMENT_BUILD) may")
    endif()
  endforeach()
endif()

if(NOT MERROWIN_UPDATE_ENDPOINT MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://[^ ]+$")
  merrowin_refuse(MERROWIN_UPDATE_ENDPOINT "${MERROWIN_UPDATE_ENDPOINT}" "is not an absolute URL")
endif()

if(NOT MERROWIN_WEBVIEW2_BOOTSTRAPPER_URL MATCHES "^https://[^ \"\\]+$")
  merrowin_refuse(MERROWIN_WEBVIEW2_BOOTSTRAPPER_URL "${MERROWIN_WEBVIEW2_BOOTSTRAPPER_URL}"
                  "is not an https URL without blanks, quotes or backslashes")
endif()
if(MERROWIN_WEBVIEW2_BOOTSTRAPPER_SIGNER STREQUAL "" OR MERROWIN_WEBVIEW2_BOOTSTRAPPER_SIGNER MATCHES "[\"\\]")
  merrowin_refuse(MERROWIN_WEBVIEW2_BOOTSTRAPPER_SIGNER "${MERROWIN_WEBVIEW2_BOOTSTRAPPER_SIGNER}"
                  "is empty or contains a quote or a backslash")
endif()

# Public key: Base64 of a minisign public key file, i.e. an untrusted comment line and the
# Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key.
string(LENGTH "${MERROWIN_UPDATER_PUBKEY}" _len)
if(NOT MERROWIN_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  merrowin_refuse(MERROWIN_UPDATER_PUBKEY "${MERROWIN_UPDATER_PUBKEY}" "is not Base64")
endif()
execute_process(COMMAND sh -c "printf '%s' \"$0\" | base64 -d" "${MERROWIN_UPDATER_PUBKEY}"
                OUTPUT_VARIABLE _pubkey_file RESULT_VARIABLE _rc ERROR_QUIET)
if(NOT _rc EQUAL 0 OR NOT _pubkey_file MATCHES "^untrusted comment: [^\n]*\nRW[QRST][A-Za-z0-9+/]+\n?$")
  merrowin_refuse(MERROWIN_UPDATER_PUBKEY "${MERROWIN_UPDATER_PUBKEY}"
                  "does not decode to a minisign public key file")
endif()
string(REGEX MATCH "\nRW[A-Za-z0-9+/]+" _key_line "${_pubkey_file}")
string(LENGTH "${_key_line}" _key_len)
if(NOT _key_len EQUAL 57)  # newline + 56 Base64 characters = 42 bytes
  merrowin_refuse(MERROWIN_UPDATER_PUBKEY "${MERROWIN_UPDATER_PUBKEY}"
                  "does not decode to a minisign Ed25519 public key")
endif()

set(_domains_init "")
foreach(_domain IN LISTS MERROWIN_IN_APP_DOMAINS)
  if(NOT _domain MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)+$")
    merrowin_refuse(MERROWIN_IN_APP_DOMAINS "${_domain}" "is not a lower-case domain name")
  endif()
  string(APPEND _domains_init "\"${_domain}\", ")
endforeach()
list(LENGTH MERROWIN_IN_APP_DOMAINS MERROWIN_IN_APP_DOMAIN_COUNT)
set(MERROWIN_IN_APP_DOMAINS_INIT "${_domains_init}")

message(STATUS "Merrowin web app: ${MERROWIN_WEB_APP_URL} (origin ${MERROWIN_WEB_APP_ORIGIN})")

if(NOT MERROWIN_EXTRA_CA_FILE STREQUAL "")
  if(NOT MERROWIN_DEVELOPMENT_BUILD)
    merrowin_refuse(MERROWIN_EXTRA_CA_FILE "${MERROWIN_EXTRA_CA_FILE}"
                    "is set, but only a development build (MERROWIN_DEVELOPMENT_BUILD) may trust an extra CA")
  endif()
  if(NOT IS_ABSOLUTE "${MERROWIN_EXTRA_CA_FILE}" OR NOT EXISTS "${MERROWIN_EXTRA_CA_FILE}"
     OR IS_DIRECTORY "${MERROWIN_EXTRA_CA_FILE}")
    merrowin_refuse(MERROWIN_EXTRA_CA_FILE "${MERROWIN_EXTRA_CA_FILE}" "is not an existing file (absolute path)")
  endif()
  if(MERROWIN_EXTRA_CA_FILE MATCHES "[\\\"]")
    merrowin_refuse(MERROWIN_EXTRA_CA_FILE "${MERROWIN_EXTRA_CA_FILE}" "contains a quote or a backslash")
  endif()
  file(READ "${MERROWIN_EXTRA_CA_FILE}" _extra_ca)
  if(NOT _extra_ca MATCHES "-----BEGIN CERTIFICATE-----")
    merrowin_refuse(MERROWIN_EXTRA_CA_FILE "${MERROWIN_EXTRA_CA_FILE}" "holds no PEM certificate")
  endif()
  message(STATUS "Merrowin development build trusts the extra CA ${MERROWIN_EXTRA_CA_FILE}")
endif()
string(LENGTH "${MERROWIN_UPDATE_RECHECK_SECONDS}" _len)
if(NOT MERROWIN_UPDATE_RECHECK_SECONDS MATCHES "^[1-9][0-9]*$" OR _len GREATER 9)
  merrowin_refuse(MERROWIN_UPDATE_RECHECK_SECONDS "${MERROWIN_UPDATE_RECHECK_SECONDS}"
                  "is not a whole number of seconds between 1 and 999999999")
endif()
if(NOT MERROWIN_UPDATE_RECHECK_SECONDS EQUAL 21600 AND NOT MERROWIN_DEVELOPMENT_BUILD)
  merrowin_refuse(MERROWIN_UPDATE_RECHECK_SECONDS "${MERROWIN_UPDATE_RECHECK_SECONDS}"
                  "differs from 21600, but only a development build (MERROWIN_DEVELOPMENT_BUILD) may change it")
endif()

if(MERROWIN_DEVELOPMENT_BUILD)
  set(MERROWIN_DEVELOPMENT_BUILD_CXX "true")
else()
  set(MERROWIN_DEVELOPMENT_BUILD_CXX "false")
endif()
