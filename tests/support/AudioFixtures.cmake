# Audio files made at test time with FFmpeg's encoders and TagLib; the tests and the benchmarks
# both use it, so either may bring it in first.
include_guard(GLOBAL)
add_library(r2or_audio_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/AudioFixtures.cpp)
target_include_directories(r2or_audio_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(r2or_audio_fixtures
  PUBLIC r2or_platform_base
  PRIVATE PkgConfig::R2OR_FFMPEG PkgConfig::R2OR_TAGLIB)
set_target_properties(r2or_audio_fixtures PROPERTIES AUTOMOC OFF)
