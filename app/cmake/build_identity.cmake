# Writes the build's identity header (the commit and the build time) at every build, run as
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -P build_identity.cmake
# The commit is HEAD of the checkout that holds SOURCE_DIR itself, 40 "0" outside one. The
# time is UTC, SOURCE_DATE_EPOCH when set; it moves only when the commit or that variable
# does, so a rebuild without a new commit leaves the header alone and relinks nothing.

set(commit "0000000000000000000000000000000000000000")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --show-toplevel HEAD
    OUTPUT_VARIABLE git_out ERROR_QUIET RESULT_VARIABLE git_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_rc EQUAL 0)
    string(REPLACE "\n" ";" git_lines "${git_out}")
    list(LENGTH git_lines git_count)
    if(git_count EQUAL 2)
      list(GET git_lines 0 top)
      list(GET git_lines 1 head)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE_DIR}" source)
      string(LENGTH "${head}" head_length)
      # An enclosing repository that merely holds an unpacked source tree is not its checkout.
      if(top STREQUAL source AND head_length EQUAL 40 AND head MATCHES "^[0-9a-f]+$")
        set(commit "${head}")
      endif()
    endif()
  endif()
endif()

set(stamp "${commit} $ENV{SOURCE_DATE_EPOCH}")
set(stamp_file "${OUTPUT}.stamp")
if(EXISTS "${OUTPUT}" AND EXISTS "${stamp_file}")
  file(READ "${stamp_file}" previous)
  if(previous STREQUAL stamp)
    return()
  endif()
endif()

# string(TIMESTAMP) takes SOURCE_DATE_EPOCH by itself when it is set.
string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time: the commit this program was built from and when.\n"
  "#pragma once\n"
  "#define VOSTAL_BUILD_COMMIT \"${commit}\"\n"
  "#define VOSTAL_BUILD_TIME \"${build_time}\"\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
file(WRITE "${stamp_file}" "${stamp}")
