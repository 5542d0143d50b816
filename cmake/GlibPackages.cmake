# GLib-based libraries found through pkg-config, as the shell links them.
#
# libsoup's pkg-config file brings GModule's `-Wl,--export-dynamic`, meant for programs whose
# GtkBuilder files name signal handlers inside the program. The shell names none; exporting every
# symbol of the program filled a fifth of the file with symbol names and slowed its loading.
function(merrowin_glib_package prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  get_target_property(_link_options PkgConfig::${prefix} INTERFACE_LINK_OPTIONS)
  if(_link_options)
    list(REMOVE_ITEM _link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_OPTIONS "${_link_options}")
  endif()
endfunction()
