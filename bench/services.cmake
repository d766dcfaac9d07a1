# The service client: reading a reply, and whole posts to the local test service.
if(TARGET pellumin_testservice)
  pellumin_add_bench(bench_services SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_services.cpp
    LIBS pellumin_services pellumin_testservice)
endif()
