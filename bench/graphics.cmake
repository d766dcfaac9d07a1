# Decoder throughput on photo-sized pictures made by the benchmark itself.
pellumin_add_bench(bench_decode
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_decode.cpp
  LIBS pellumin_graphics ZLIB::ZLIB)
