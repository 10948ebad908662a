# Not a Google Benchmark: the bare Qt window the whole-process benchmark runs beside
# the application as the toolkit's floor.
add_executable(bare_window bare_window.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets)
