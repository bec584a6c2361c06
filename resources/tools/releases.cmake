# Reads resources/releases.txt (see there) into the package's release history:
#
#   karvelo_releases(<releases.txt> <version> <maintainer>
#                    CHANGELOG <var> APPSTREAM <var>)
#
# sets <CHANGELOG var> to the Debian changelog (an entry per release, newest
# first) and <APPSTREAM var> to the <release> elements of the AppStream
# metadata. Stops the configuration when the file is malformed or its newest
# release is not <version>.

# "Sat" for 2026-12-12 (Sakamoto's method).
function(_karvelo_weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR dow "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${dow} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(_karvelo_xml_text text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends the release read so far (if any) to `changelog` and `appstream`.
macro(_karvelo_close_release)
  if(release)
    if(notes STREQUAL "")
      message(FATAL_ERROR "${file}: release ${release} has no notes")
    endif()
    _karvelo_weekday(${year} ${month} ${day} weekday)
    math(EXPR month_index "${month} - 1")
    list(GET months ${month_index} month_name)
    string(APPEND changelog "karvelo (${release}) unstable; urgency=medium\n\n${notes}\n"
      " -- ${maintainer}  ${weekday}, ${day} ${month_name} ${year} 12:00:00 +0000\n\n")
    string(APPEND appstream "    <release version=\"${release}\" date=\"${year}-${month}-${day}\">\n"
      "      <description>\n        <ul>\n")
    foreach(text IN LISTS texts)
      _karvelo_xml_text("${text}" text)
      string(APPEND appstream "          <li>${text}</li>\n")
    endforeach()
    string(APPEND appstream "        </ul>\n      </description>\n    </release>\n")
  endif()
endmacro()

function(karvelo_releases file version maintainer)
  cmake_parse_arguments(R "" "CHANGELOG;APPSTREAM" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(changelog "")
  set(appstream "")
  set(release "")  # the release being read, its date and notes
  set(notes "")    # as changelog lines
  set(texts "")    # one text per note
  set(first "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    string(LENGTH "${line}" length)
    if(length GREATER 76)
      message(FATAL_ERROR "${file}:${number}: longer than 76 characters")
    endif()
    if(line MATCHES "^([0-9][0-9.~+a-z]*) ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(next "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3};${CMAKE_MATCH_4}")
      _karvelo_close_release()
      list(GET next 0 release)
      list(GET next 1 year)
      list(GET next 2 month)
      list(GET next 3 day)
      set(notes "")
      set(texts "")
      if(first STREQUAL "")
        set(first "${release}")
      endif()
    elseif(release AND line MATCHES "^- (.+)$")
      string(APPEND notes "  * ${CMAKE_MATCH_1}\n")
      list(APPEND texts "${CMAKE_MATCH_1}")
    elseif(release AND texts AND line MATCHES "^  ([^ ].*)$")
      string(APPEND notes "    ${CMAKE_MATCH_1}\n")
      list(POP_BACK texts last)
      list(APPEND texts "${last} ${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${file}:${number}: neither \"VERSION YYYY-MM-DD\" nor a note: ${line}")
    endif()
  endforeach()
  _karvelo_close_release()
  if(NOT first STREQUAL version)
    message(FATAL_ERROR "${file}: the newest release is \"${first}\", not ${version}: "
      "add the release notes of ${version}")
  endif()
  set(${R_CHANGELOG} "${changelog}" PARENT_SCOPE)
  set(${R_APPSTREAM} "${appstream}" PARENT_SCOPE)
endfunction()
