# KELO_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; KELO_SANITIZE=thread with ThreadSanitizer.
#
# Under ASan, GCC's -Wmaybe-uninitialized fires inside std::regex's internals
# although those are system headers: the warning is issued after inlining,
# where GCC no longer knows the code came from a system header, and the
# sanitizer's instrumentation defeats its flow analysis. It said nothing about
# our code and buried the test command's verdict. (ThreadSanitizer's -Wtsan on
# asio's fences is silenced where asio is used, see tavi/CMakeLists.txt.)
if(KELO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
        -Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(KELO_SANITIZED_BUILD=1)
elseif(KELO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(KELO_SANITIZED_BUILD=1)
elseif(NOT KELO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KELO_SANITIZE must be empty, 'address' or 'thread'")
endif()
