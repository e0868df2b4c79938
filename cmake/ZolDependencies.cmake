# Third-party libraries. Only platform/ includes their headers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(FlatBuffers CONFIG REQUIRED)

# Debian ships XNNPACK and pthreadpool without CMake or pkg-config files.
find_path(XNNPACK_INCLUDE_DIR xnnpack.h REQUIRED)
find_library(XNNPACK_LIBRARY XNNPACK REQUIRED)
find_library(PTHREADPOOL_LIBRARY pthreadpool REQUIRED)

find_program(FLATC_EXECUTABLE flatc REQUIRED)

set(ZOL_PRIVATE_DEPS
  ${XNNPACK_LIBRARY} ${PTHREADPOOL_LIBRARY}
  PNG::PNG JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS})
