# Warnings for the project's own targets. The DSP code relies on NaN passing
# through clamps and on exact constants: never build it with -ffast-math.
add_library(kelo_warnings INTERFACE)
target_compile_options(kelo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-unused-parameter -fno-fast-math)
