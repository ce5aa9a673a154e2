# A libFuzzer target built from source and linked with library, and a test that runs it for a
# bounded time over a scratch folder in the build tree (where new inputs go) and the seed folders
# given after the time.
function(qv_add_fuzzer name test source library seconds)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${library})
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/scratch-${name})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME ${test}
    COMMAND ${name} -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
            ${scratch} ${ARGN})
  set_tests_properties(${test} PROPERTIES TIMEOUT 180)
endfunction()
