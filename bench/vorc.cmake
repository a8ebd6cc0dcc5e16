# RPC call latency against the switch stand-in (socket) and a forked server
# (memory channel), each next to its floor in the same run.
add_executable(bench_vorc ${CMAKE_CURRENT_LIST_DIR}/bench_vorc.cpp)
target_link_libraries(bench_vorc PRIVATE vorc ve_test_vorc)
target_compile_definitions(bench_vorc PRIVATE
    BENCH_SIM="${CMAKE_BINARY_DIR}/sim/switch_sim"
    BENCH_SCENARIO="${PROJECT_SOURCE_DIR}/sim/scenarios/default.scn")
if(TARGET switch_sim)
  add_dependencies(bench_vorc switch_sim)
endif()
