# The build for Windows: `make windows` cross-compiles it with
# cmake/mingw-w64-x86_64.cmake, and its tests run under Wine on a private X
# session (tests/wine/). Included from the top level when the target system
# is Windows, whichever window system draws the note.
enable_language(RC)
if(MINGW)
  # Release programs are stripped: the note ships as one small .exe, sized
  # for size, with what nothing calls left out.
  add_link_options($<$<NOT:$<CONFIG:Debug>>:-s> -Wl,--gc-sections)
  add_compile_options(-ffunction-sections -fdata-sections)
  set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
  # GCC 12 warns of overlapping copies inside std::string that cannot happen
  # (its bug 105329), at the optimisations this build uses.
  add_compile_options(-Wno-restrict)
endif()

# edgenote_win32_gui(TARGET): a GUI program entered at wWinMain (-municode),
# with no console (WIN32, i.e. -mwindows).
function(edgenote_win32_gui target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
  target_link_libraries(${target} PRIVATE gdi32 user32 shell32)
endfunction()

include(CTest)
if(BUILD_TESTING)
  # GoogleTest from Debian's source package (libgtest-dev ships it), built
  # for Windows with the rest; find_package(GTest) then finds this one.
  # Tests keep a plain main(): gtest_main has no wWinMain for -municode.
  if(CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
    include(FetchContent)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    FetchContent_Declare(GTest SOURCE_DIR /usr/src/googletest OVERRIDE_FIND_PACKAGE)
    FetchContent_MakeAvailable(GTest)
  endif()
  find_package(GTest REQUIRED)
  include(GoogleTest)

  # edgenote_win32_test(NAME SOURCES...): one GoogleTest program, its tests
  # run under Wine as win32.SUITE.CASE with label win32. They are listed when
  # CTest starts (PRE_TEST), inside the run's Wine session (0.2-0.6 s a
  # program, again only when it changed): listing them at build time instead
  # would need a Wine session and a display for every test program built,
  # some 6 s each.
  function(edgenote_win32_test name)
    add_executable(${name} ${ARGN})
    target_compile_definitions(${name} PRIVATE UNICODE _UNICODE)
    target_link_libraries(${name} PRIVATE GTest::gtest)
    gtest_discover_tests(${name}
      TEST_PREFIX win32.
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS win32 TIMEOUT 120)
  endfunction()

  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wine ${CMAKE_BINARY_DIR}/tests/wine)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/os/windows/tests ${CMAKE_BINARY_DIR}/platform/os/windows/tests)
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/gui/win32/tests ${CMAKE_BINARY_DIR}/platform/gui/win32/tests)
endif()
