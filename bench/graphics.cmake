# Decoder throughput on photo-sized pictures made by the benchmark itself.
pellumin_add_bench(bench_decode
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_decode.cpp
  LIBS pellumin_graphics ZLIB::ZLIB)

# The hostile fixtures of tests/fixtures/bombs, each loaded as a user would.
pellumin_add_bench(bench_bombs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_bombs.cpp
  LIBS pellumin_graphics)
target_compile_definitions(bench_bombs PRIVATE
  PELLUMIN_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
