# One libFuzzer executable per fuzz/*.cpp (fuzz_<name>), each a parser of
# outside input; its seed corpus is fuzz/corpus/<name>/.
file(GLOB QUENBY_FUZZ_CPP CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
foreach(f IN LISTS QUENBY_FUZZ_CPP)
  get_filename_component(n ${f} NAME_WE)
  add_executable(fuzz_${n} ${f})
  target_compile_options(fuzz_${n} PRIVATE -fsanitize=fuzzer
    -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/harness.ignorelist)
  target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${n} PRIVATE quenby_engine)
endforeach()
