# Cost of a fault guard when nothing faults. Included from bench/CMakeLists.txt.
find_package(benchmark REQUIRED)

add_executable(fault_guard_bench ${CMAKE_CURRENT_LIST_DIR}/fault_guard_bench.cpp)
target_link_libraries(fault_guard_bench PRIVATE ostrel_platform benchmark::benchmark_main)
target_compile_options(fault_guard_bench PRIVATE
  $<$<OR:$<CXX_COMPILER_ID:GNU>,$<CXX_COMPILER_ID:Clang>>:-Wall -Wextra>)
