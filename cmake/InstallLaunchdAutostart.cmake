# Installs the XDG autostart entry that starts this user's job supervisor at login, beside the app's own
# entry: $XDG_CONFIG_HOME/autostart (~/.config/autostart when that is unset or not absolute), 0600.
#   cmake -DPREFIX=<install prefix> -P cmake/InstallLaunchdAutostart.cmake
if(NOT PREFIX)
  message(FATAL_ERROR "PREFIX is not set")
endif()
get_filename_component(prefix "${PREFIX}" ABSOLUTE)
set(program "${prefix}/bin/lumorra-launchd")

if(DEFINED ENV{XDG_CONFIG_HOME} AND IS_ABSOLUTE "$ENV{XDG_CONFIG_HOME}")
  set(folder "$ENV{XDG_CONFIG_HOME}/autostart")
elseif(DEFINED ENV{HOME} AND IS_ABSOLUTE "$ENV{HOME}")
  set(folder "$ENV{HOME}/.config/autostart")
else()
  message(FATAL_ERROR "no home folder for the autostart entry")
endif()

# The Exec value as the Desktop Entry rules quote it: an argument with a reserved character goes in
# double quotes with " ` $ and \ escaped, every % is doubled, then the value's own escapes apply.
set(argument "${program}")
if(argument MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\"" "\\\"" argument "${argument}")
  string(REPLACE "`" "\\`" argument "${argument}")
  string(REPLACE "$" "\\$" argument "${argument}")
  set(argument "\"${argument}\"")
endif()
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\n" "\\n" argument "${argument}")
string(REPLACE "\t" "\\t" argument "${argument}")

if(NOT IS_DIRECTORY "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()
set(entry "${folder}/lumorra-launchd.desktop")
string(RANDOM LENGTH 12 suffix)
set(temporary "${folder}/.lumorra-launchd.desktop.${suffix}.tmp")
file(WRITE "${temporary}"
  "[Desktop Entry]\nType=Application\nName=Lumorra job supervisor\nExec=${argument}\nTerminal=false\n")
file(CHMOD "${temporary}" PERMISSIONS OWNER_READ OWNER_WRITE)
file(RENAME "${temporary}" "${entry}")
message(STATUS "Installing: ${entry}")
