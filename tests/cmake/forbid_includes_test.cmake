# The include check of marlix_forbid_includes against a small src/ tree: app/a.cpp must not use
# recording/ or platform/gio/. Each row is an include line and whether the check refuses it; an
# include counts for the folder the compiler finds it in, written plainly or relative.
set(_root "${WORK}/src")
file(REMOVE_RECURSE "${WORK}")
foreach(_header recording/x.hpp platform/gio/open.hpp platform/audio/pulse.hpp app/own.hpp core/log.hpp
                app/recording/local.hpp)
  file(WRITE "${_root}/${_header}" "")
endforeach()

set(_cases
  "\"recording/x.hpp\"|refused"
  "<recording/x.hpp>|refused"
  "\"../recording/x.hpp\"|refused"
  "\"./../recording/x.hpp\"|refused"
  "\"../app/../recording/x.hpp\"|refused"
  "\"./recording/missing.hpp\"|refused"
  "  #  include \"../platform/gio/open.hpp\"|refused"
  "\"../platform/audio/pulse.hpp\"|allowed"
  "\"platform/audio/pulse.hpp\"|allowed"
  "\"core/log.hpp\"|allowed"
  "\"../core/log.hpp\"|allowed"
  "\"own.hpp\"|allowed"
  "\"./own.hpp\"|allowed"
  "\"recording/local.hpp\"|allowed"
  "<vector>|allowed"
  "\"../../outside/recording/x.hpp\"|allowed")

set(_failed "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _include)
  list(GET _parts 1 _want)
  if(_include MATCHES "include")
    set(_text "${_include}\n")
  else()
    set(_text "#include ${_include}\n")
  endif()
  file(WRITE "${_root}/app/a.cpp" "${_text}")
  file(REMOVE "${WORK}/stamp")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DFILES=${_root}/app/a.cpp" "-DFOLDERS=recording|platform/gio"
            "-DROOT=${_root}" "-DSTAMP=${WORK}/stamp" -P "${CHECK}"
    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0 AND EXISTS "${WORK}/stamp")
    set(_got allowed)
  elseif(NOT _rc EQUAL 0 AND NOT EXISTS "${WORK}/stamp")
    set(_got refused)
  else()
    set(_got "exit ${_rc} with the stamp in an odd state")
  endif()
  if(NOT _got STREQUAL _want)
    list(APPEND _failed "${_include}: ${_got}, expected ${_want}")
  endif()
endforeach()
if(_failed)
  list(JOIN _failed "\n  " _text)
  message(FATAL_ERROR "The include check decided wrongly:\n  ${_text}")
endif()
