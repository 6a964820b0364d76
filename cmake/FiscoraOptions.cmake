# Compile settings shared by every target of the project.
add_library(fiscora_options INTERFACE)
add_library(fiscora::options ALIAS fiscora_options)
target_compile_features(fiscora_options INTERFACE cxx_std_20)
target_compile_options(fiscora_options INTERFACE
    -Wall -Wextra -Werror -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(FISCORA_SANITIZE)
    target_compile_options(fiscora_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(fiscora_options INTERFACE -fsanitize=address,undefined)
endif()
if(FISCORA_FUZZ)
    # Every library the fuzz targets link is instrumented for coverage and the sanitizers.
    target_compile_options(fiscora_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(fiscora_options INTERFACE -fsanitize=address,undefined)
endif()
