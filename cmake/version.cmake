# The project's one version, project(... VERSION) in CMakeLists.txt, as every
# package and the Windows resources name it. packaging/changelog's newest
# entry must be for it.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _edgenote_newest LIMIT_COUNT 1)
if(NOT _edgenote_newest MATCHES "^edgenote \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not for version ${PROJECT_VERSION}: ${_edgenote_newest}")
endif()

# Windows wants four numbers.
set(EDGENOTE_VERSION_NUMBERS)
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    list(APPEND EDGENOTE_VERSION_NUMBERS 0)
  else()
    list(APPEND EDGENOTE_VERSION_NUMBERS ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN EDGENOTE_VERSION_NUMBERS "." EDGENOTE_VERSION4)
list(JOIN EDGENOTE_VERSION_NUMBERS "," EDGENOTE_VERSION_COMMAS)

set(EDGENOTE_COPYRIGHT "© 2026 edgenote 開發者。保留所有權利。")
