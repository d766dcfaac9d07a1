# Encoding and saving the composite.
pellumin_add_bench(bench_save SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_save.cpp LIBS pellumin_blend)
target_include_directories(bench_save PRIVATE ${CMAKE_SOURCE_DIR}/tests/blend)

# The headless front end as a whole process.
pellumin_add_bench(bench_compose SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_compose.cpp
  LIBS pellumin_blend)
target_include_directories(bench_compose PRIVATE ${CMAKE_SOURCE_DIR}/tests/blend)
target_compile_definitions(bench_compose PRIVATE
  PELLUMIN_COMPOSE_EXE="$<TARGET_FILE:pellumin-compose>")
add_dependencies(bench_compose pellumin-compose)

# One overlay onto a folder of photos: the batch form against a process per photo.
pellumin_add_bench(bench_batch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_batch.cpp
  LIBS pellumin_blend)
target_include_directories(bench_batch PRIVATE ${CMAKE_SOURCE_DIR}/tests/blend)
target_compile_definitions(bench_batch PRIVATE
  PELLUMIN_COMPOSE_EXE="$<TARGET_FILE:pellumin-compose>")
add_dependencies(bench_batch pellumin-compose)
