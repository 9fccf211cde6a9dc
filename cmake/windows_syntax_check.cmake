# Checks that every C++ source of the program still compiles for Windows: a syntax-only run
# of the MinGW-w64 cross compiler over the build's compile commands, with the Windows
# branches taken (win32-g++ mkspec, _WIN32, the Windows platform file instead of the Unix one).
# Only the program (src/), not the service, tests or benchmarks. Generated code is skipped.
#
#   cmake -DBUILD_DIR=build [-DJOBS=2] -P cmake/windows_syntax_check.cmake
#
# The commands go into a small Ninja file, so a rerun checks only what changed.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT BUILD_DIR)
  set(BUILD_DIR "${source_dir}/build")
endif()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
if(NOT JOBS)
  set(JOBS 2)
endif()

find_program(mingw_cxx NAMES x86_64-w64-mingw32-g++-posix)
if(NOT mingw_cxx)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix is missing (apt-get install g++-mingw-w64-x86-64-posix; scripts/setup does it)")
endif()
find_program(ninja NAMES ninja ninja-build REQUIRED)

file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")

set(work "${BUILD_DIR}/windows-check")
file(MAKE_DIRECTORY "${work}")
# mingw's own headers come first; /usr/include only lends the third-party libraries
# (libzip, protobuf, QtKeychain, ...) that mingw has no copy of.
set(windows_flags "-fsyntax-only -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -D_ENABLE_EXTENDED_ALIGNED_STORAGE -idirafter /usr/include")
set(rules "rule check\n  command = $cmd -MD -MF $out.d -MT $out && touch $out\n  depfile = $out.d\n  deps = gcc\n  description = windows syntax $src\n\n")
set(checked 0)
set(unix_command "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  string(JSON command GET "${commands}" ${i} command)
  file(RELATIVE_PATH rel "${source_dir}" "${file}")
  if(NOT rel MATCHES "^src/.*\\.cpp$")
    continue()
  endif()
  if(rel MATCHES "_unix\\.cpp$")
    # Its Windows counterpart is checked with the same flags in its place.
    string(REGEX REPLACE "_unix\\.cpp$" "_win.cpp" rel "${rel}")
    string(REPLACE "${file}" "${source_dir}/${rel}" command "${command}")
    set(file "${source_dir}/${rel}")
  endif()
  # The same compile, by the cross compiler, with no output.
  string(FIND "${command}" " " space)
  string(SUBSTRING "${command}" ${space} -1 command)
  string(PREPEND command "\"${mingw_cxx}\"")
  string(REGEX REPLACE " -o [^ ]+ -c " " ${windows_flags} " command "${command}")
  string(REPLACE " -fPIC" "" command "${command}")
  string(REPLACE "/mkspecs/linux-g++" "/mkspecs/win32-g++" command "${command}")
  string(REPLACE "$" "$$" command "${command}")
  string(MAKE_C_IDENTIFIER "${rel}" stamp)
  string(APPEND rules "build ${stamp}.ok: check ${file}\n  cmd = ${command}\n  src = ${rel}\n\n")
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no program sources in ${BUILD_DIR}/compile_commands.json")
endif()

# Rewritten only when it changes, so Ninja's records of earlier runs stay valid.
file(CONFIGURE OUTPUT "${work}/build.ninja" CONTENT "${rules}" @ONLY)
execute_process(COMMAND "${ninja}" -C "${work}" -k 0 -j ${JOBS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Windows syntax check failed (${checked} sources; errors above)")
endif()
message(STATUS "Windows syntax check: ${checked} sources pass")
