# KELO_SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; KELO_SANITIZE=thread with ThreadSanitizer.
if(KELO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(KELO_SANITIZED_BUILD=1)
elseif(KELO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(KELO_SANITIZED_BUILD=1)
elseif(NOT KELO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KELO_SANITIZE must be empty, 'address' or 'thread'")
endif()
