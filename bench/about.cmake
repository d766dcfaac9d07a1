# One tick of the About window's rain (offscreen).
pellumin_add_bench(bench_about SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_about.cpp LIBS pellumin_ui)
