# bench_screen: CPU time (or, under callgrind, instructions) per status screen
# against a bare printf loop producing the same bytes. Usage: bench_screen [N]
add_executable(bench_screen ${CMAKE_CURRENT_SOURCE_DIR}/bench_screen.cpp)
target_link_libraries(bench_screen PRIVATE tavro_core ve_test_support)
