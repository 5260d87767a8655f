# The fuzz targets as tests of the main build. Called by CTest with -DSTEP=build or -DSTEP=run,
# -DBINARY=<the fuzz build folder>, and for build -DSOURCE=<source tree>, for run -DNAME=<target>
# -DSECONDS=<run time> -DSEEDS=<seed folder>. Where clang or its libFuzzer is missing, both
# steps print a line that CTest takes for a skip.
if(STEP STREQUAL "build")
  find_program(clangxx NAMES clang++)
  if(NOT clangxx)
    message("r2or-fuzz: skipped: no clang++ (Debian: clang, libclang-rt-dev)")
    return()
  endif()
  file(MAKE_DIRECTORY ${BINARY})
  file(WRITE ${BINARY}/probe.cpp
       "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n")
  execute_process(COMMAND ${clangxx} -fsanitize=fuzzer ${BINARY}/probe.cpp -o ${BINARY}/probe
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message("r2or-fuzz: skipped: clang++ has no libFuzzer (Debian: libclang-rt-dev)")
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_CXX_COMPILER=${clangxx} -DR2OR_FUZZ=ON -DR2OR_BENCH=OFF -DR2OR_WERROR=ON
    RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "configuring the fuzz build in ${BINARY} failed:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target r2or_fuzz_all
                  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(failed)
    message(FATAL_ERROR "building the fuzz targets failed:\n${log}")
  endif()
  return()
endif()

# STEP run: the target NAME for SECONDS, with a corpus of its own kept in the fuzz build.
set(list ${BINARY}/fuzz-targets.txt)
if(NOT EXISTS ${list})
  message("r2or-fuzz: skipped: the fuzz targets are not built (see Fuzz.Build)")
  return()
endif()
file(STRINGS ${list} lines REGEX "^${NAME} ")
if(NOT lines)
  message(FATAL_ERROR "no fuzz target ${NAME} in ${list}")
endif()
string(REGEX REPLACE "^${NAME} " "" exe "${lines}")
set(corpus ${BINARY}/corpus/${NAME})
set(scratch ${BINARY}/scratch/${NAME}) # each input is written to a file here
file(MAKE_DIRECTORY ${corpus} ${scratch} ${BINARY}/artifacts)
set(ENV{TMPDIR} ${scratch})
set(log ${BINARY}/${NAME}.log)
math(EXPR limit "${SECONDS} + 120")
# A finding exits 1 (libFuzzer's own code, 77, would read as a skip); inputs up to 16 KB hold a
# first, a middle and a tail scan block.
execute_process(
  COMMAND ${exe} -max_total_time=${SECONDS} -error_exitcode=1 -timeout_exitcode=1 -timeout=10
    -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1
    -artifact_prefix=${BINARY}/artifacts/${NAME}- ${corpus} ${SEEDS}
  RESULT_VARIABLE failed OUTPUT_FILE ${log} ERROR_FILE ${log} TIMEOUT ${limit})
file(READ ${log} text)
if(failed)
  string(LENGTH "${text}" length)
  math(EXPR from "${length} - 6000")
  if(from LESS 0)
    set(from 0)
  endif()
  string(SUBSTRING "${text}" ${from} -1 tail)
  message(FATAL_ERROR "fuzz target ${NAME}: a finding (${failed}); the input is in "
                      "${BINARY}/artifacts, the whole log in ${log}:\n${tail}")
endif()
string(REGEX MATCH "number_of_executed_units: *[0-9]+" runs "${text}")
message("fuzz target ${NAME}: no finding in ${SECONDS} s (${runs})")
