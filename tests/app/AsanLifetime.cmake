# Builds the window tests with AddressSanitizer in a folder of their own and runs them there,
# the lifetime test (close and destruction with every part in use) among them. Called by CTest with -DSOURCE=<source tree> -DBINARY=<build folder>.
set(flags "-fsanitize=address -fno-omit-frame-pointer")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=Debug
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}" -DR2OR_BENCH=OFF
    -DR2OR_ASAN_LIFETIME=OFF
  RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "configuring the AddressSanitizer build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target app_tests -j 4
  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(failed)
  message(FATAL_ERROR "building the AddressSanitizer build failed:\n${log}")
endif()
# Leaks in the toolkit's own caches are not this test's business; use after free is.
set(ENV{ASAN_OPTIONS} "detect_leaks=0:abort_on_error=0")
set(ENV{QT_QPA_PLATFORM} "offscreen")
execute_process(COMMAND ${BINARY}/tests/app/app_tests
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the window's lifetime tests failed under AddressSanitizer")
endif()
