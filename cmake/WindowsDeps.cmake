# The libraries of the MinGW-w64 build: a static prefix made by tools/windows-deps.sh from Debian's
# source packages (kept outside the clone), and the header-only libraries through it. The script
# runs here when no prefix is named, and takes a few seconds once its cache is filled. A prefix it
# made is asked for again at every configure, and a change to the script configures again: the
# prefix's name follows the script, so a build folder never keeps linking an older prefix.
set(MERROWIN_WINDOWS_DEPS "" CACHE PATH "Prefix made by tools/windows-deps.sh (made on configure when empty)")
if(MERROWIN_WINDOWS_DEPS STREQUAL "" OR MERROWIN_WINDOWS_DEPS STREQUAL "${MERROWIN_WINDOWS_DEPS_MADE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/windows-deps.sh")
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/windows-deps.sh
                  OUTPUT_VARIABLE _deps_output OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _deps_rc)
  if(NOT _deps_rc EQUAL 0)
    message(FATAL_ERROR "tools/windows-deps.sh failed (${_deps_rc})")
  endif()
  string(REGEX REPLACE ".*\n" "" _deps_prefix "${_deps_output}")
  if(NOT "${MERROWIN_WINDOWS_DEPS_MADE}" STREQUAL "" AND NOT _deps_prefix STREQUAL MERROWIN_WINDOWS_DEPS_MADE)
    # A new prefix: what was found in the older one is looked for again.
    get_cmake_property(_cached CACHE_VARIABLES)
    foreach(_name IN LISTS _cached)
      string(FIND "$CACHE{${_name}}" "${MERROWIN_WINDOWS_DEPS_MADE}" _at)
      if(NOT _at EQUAL -1 OR _name MATCHES "^__pkg_config_checked_")
        unset(${_name} CACHE)
      endif()
    endforeach()
  endif()
  set(MERROWIN_WINDOWS_DEPS "${_deps_prefix}" CACHE PATH "Prefix made by tools/windows-deps.sh" FORCE)
  set(MERROWIN_WINDOWS_DEPS_MADE "${_deps_prefix}" CACHE INTERNAL "The prefix tools/windows-deps.sh last gave")
endif()
if(NOT EXISTS "${MERROWIN_WINDOWS_DEPS}/SHA256SUMS")
  message(FATAL_ERROR "MERROWIN_WINDOWS_DEPS (${MERROWIN_WINDOWS_DEPS}) is no prefix of tools/windows-deps.sh")
endif()
message(STATUS "Merrowin Windows libraries: ${MERROWIN_WINDOWS_DEPS}")

list(APPEND CMAKE_FIND_ROOT_PATH "${MERROWIN_WINDOWS_DEPS}")
set(ENV{PKG_CONFIG_LIBDIR} "${MERROWIN_WINDOWS_DEPS}/lib/pkgconfig")
set(ZLIB_USE_STATIC_LIBS ON)

# Windows 10 API level; wide-character Win32 calls by default; no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

# curl's static library needs CURL_STATICLIB and the system libraries it uses; FindCURL leaves out
# both. Found here once, the target is what every later find_package(CURL) reuses.
find_package(CURL REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES normaliz bcrypt advapi32 crypt32 ws2_32)

# libzip's static library needs zlib after it on the link line. Its pkg-config file can name
# Debian's MinGW zlib only by path, which CMake takes for a flag and puts first: each directory that
# finds libzip appends zlib to the target it made.
find_package(ZLIB REQUIRED)
function(merrowin_libzip_needs_zlib)
  set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
endfunction()
