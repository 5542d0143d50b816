# The WebView2 SDK for the Windows build: tools/webview2-sdk.sh restores the pinned NuGet package
# (outside the clone) and checks it. Without a NuGet client the rest of the Windows build goes on
# without the program and its WebView2 tests (MERROWIN_HAVE_WEBVIEW2 OFF); tools/test.sh fails then
# when CI=true.
set(MERROWIN_WEBVIEW2_SDK "" CACHE PATH "Package folder made by tools/webview2-sdk.sh (restored on configure when empty)")
if(MERROWIN_WEBVIEW2_SDK STREQUAL "")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/webview2-sdk.sh
                  OUTPUT_VARIABLE _sdk_output OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _sdk_rc)
  if(_sdk_rc EQUAL 3)
    message(WARNING "No NuGet client (the .NET SDK's dotnet): merrowin-desktop.exe and its tests are not built")
  elseif(NOT _sdk_rc EQUAL 0)
    message(FATAL_ERROR "tools/webview2-sdk.sh failed (${_sdk_rc})")
  else()
    string(REGEX REPLACE ".*\n" "" _sdk_folder "${_sdk_output}")
    set(MERROWIN_WEBVIEW2_SDK "${_sdk_folder}" CACHE PATH "Package folder made by tools/webview2-sdk.sh" FORCE)
  endif()
endif()

set(MERROWIN_HAVE_WEBVIEW2 OFF)
if(NOT MERROWIN_WEBVIEW2_SDK STREQUAL "")
  if(NOT EXISTS "${MERROWIN_WEBVIEW2_SDK}/build/native/include/WebView2.h")
    message(FATAL_ERROR "MERROWIN_WEBVIEW2_SDK (${MERROWIN_WEBVIEW2_SDK}) holds no WebView2 SDK")
  endif()
  set(MERROWIN_HAVE_WEBVIEW2 ON)
  message(STATUS "WebView2 SDK: ${MERROWIN_WEBVIEW2_SDK}")
  set(MERROWIN_WEBVIEW2_LOADER "${MERROWIN_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")

  # The interface ids, generated from the header at build time.
  set(_uuids_dir "${PROJECT_BINARY_DIR}/webview2")
  set(_header "${MERROWIN_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  add_custom_command(OUTPUT "${_uuids_dir}/webview2_uuids.h"
                     COMMAND ${CMAKE_COMMAND} -DHEADER=${_header} -DOUTPUT=${_uuids_dir}/webview2_uuids.h
                             -P ${PROJECT_SOURCE_DIR}/cmake/WebView2Uuids.cmake
                     DEPENDS "${_header}" "${PROJECT_SOURCE_DIR}/cmake/WebView2Uuids.cmake"
                     COMMENT "Interface ids of WebView2.h")
  add_custom_target(merrowin_webview2_uuids DEPENDS "${_uuids_dir}/webview2_uuids.h")

  # SYSTEM: the MIDL header's MSVC pragmas would fail -Werror. The shim folder gives MinGW's
  # eventtoken.h the name the header asks for.
  add_library(merrowin_webview2_sdk INTERFACE)
  target_include_directories(merrowin_webview2_sdk SYSTEM INTERFACE "${MERROWIN_WEBVIEW2_SDK}/build/native/include"
                             "${PROJECT_SOURCE_DIR}/platform/win32/sdk" "${_uuids_dir}")
  add_dependencies(merrowin_webview2_sdk merrowin_webview2_uuids)
endif()
