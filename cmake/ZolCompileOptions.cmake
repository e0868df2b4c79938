# Compiler settings shared by every target of the project.

# The arithmetic of the kernels and filters is specified operation by
# operation; a fused multiply-add would change results in the last bit.
add_compile_options(-ffp-contract=off)

if(ZOL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer steers by the coverage counters of every instrumented object.
# The library's own objects get them too; only the fuzz targets link the
# fuzzer's main.
if(ZOL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZOL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(zol_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Flags for translation units that hold one instruction-set variant of a
# kernel. Only those files get them; the choice between variants is made
# once at run time from the CPU's features.
set(ZOL_SSE41_FLAGS -msse4.1)
set(ZOL_AVX2_FLAGS -mavx2 -mfma)
set(ZOL_AVX512_FLAGS -mavx512f -mavx512bw -mavx512vl -mavx512dq -mavx2 -mfma)
set(ZOL_AVX512VBMI_FLAGS ${ZOL_AVX512_FLAGS} -mavx512vbmi)
# Source properties are per directory: they are set where zol_objects is
# defined, not in the folder that lists the file.
function(zol_simd_source file level)
  set_source_files_properties(${file} TARGET_DIRECTORY zol_objects
                              PROPERTIES COMPILE_OPTIONS "${ZOL_${level}_FLAGS}")
endfunction()

# Adds every .cpp file of the calling folder to the library. Files named
# *_sse41.cpp, *_avx2.cpp, *_avx512.cpp and *_avx512vbmi.cpp hold one
# instruction-set level's variants each and get that level's flags.
function(zol_add_library_sources)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(file ${sources})
    if(file MATCHES "_sse41\\.cpp$")
      zol_simd_source(${file} SSE41)
    elseif(file MATCHES "_avx2\\.cpp$")
      zol_simd_source(${file} AVX2)
    elseif(file MATCHES "_avx512\\.cpp$")
      zol_simd_source(${file} AVX512)
    elseif(file MATCHES "_avx512vbmi\\.cpp$")
      zol_simd_source(${file} AVX512VBMI)
    endif()
  endforeach()
  target_sources(zol_objects PRIVATE ${sources})
endfunction()

# For element-wise passes over large arrays that GCC's default -O2 cost
# model declines to vectorise. Other compilers get nothing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZOL_VECTORIZE_FLAGS -fvect-cost-model=dynamic)
else()
  set(ZOL_VECTORIZE_FLAGS)
endif()
