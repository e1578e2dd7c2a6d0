# How all that runs on ARM is compiled, and the two libraries that it links.

enable_language(ASM)

set(ARM_LIBFDT_ROOT ${PROJECT_SOURCE_DIR}/build/armel/libfdt-dev/usr
    CACHE PATH "Prefix of an A32, position-independent libfdt")
find_library(libfdt_archive libfdt.a PATHS ${ARM_LIBFDT_ROOT}/lib PATH_SUFFIXES arm-linux-gnueabi
             NO_DEFAULT_PATH NO_CACHE REQUIRED)
add_library(fdt STATIC IMPORTED)
set_target_properties(fdt PROPERTIES IMPORTED_LOCATION ${libfdt_archive}
                      INTERFACE_INCLUDE_DIRECTORIES ${ARM_LIBFDT_ROOT}/include)

# Asked for without -march, which would pick a Thumb build.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc_archive OUTPUT_STRIP_TRAILING_WHITESPACE)

# Spelt out, so that clang-tidy and editors find the toolchain's headers too.
foreach(directory IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(NOT directory MATCHES "/gcc/")
    list(APPEND CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${directory})
  endif()
endforeach()

add_compile_definitions(_POSIX_C_SOURCE=200809L) # For strnlen.
add_compile_options(
  -march=armv4 -marm -mno-thumb-interwork -mfloat-abi=soft
  -mno-unaligned-access # Memory may be strongly ordered.
  -fno-short-enums # As libfdt.
  -fno-strict-aliasing # Records are laid over bytes that firmware and loaders supply.
  -Os -fPIC -ffunction-sections -fdata-sections -fno-stack-protector
  -ffreestanding -fbuiltin # No C library, but a four-byte memcpy is still one load.
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics>")

# For all that is not on the hot path. Even under -Os, these transformations make it larger with
# GCC 12: together by 600 bytes.
set(small_code_options
  -fno-move-loop-invariants -fno-tree-loop-im -fno-tree-ter -fno-tree-tail-merge -fno-shrink-wrap
  -fno-expensive-optimizations -fno-section-anchors --param=logical-op-non-short-circuit=0)
