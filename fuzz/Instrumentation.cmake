# Every library on a fuzzed path is built with libFuzzer's coverage feedback and with AddressSanitizer and
# UndefinedBehaviorSanitizer, so that a fault anywhere below a fuzz target stops the run with the input that caused it.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang: configure with CC=clang CXX=clang++ (fuzz/run does)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
