# The publisher-feed, updater and page-message fuzz targets run once over
# their committed seeds.
foreach(target feed_validation feed_state message_inbox notice_state update_feed minisign update_archive page_message)
  add_executable(talvane_seed_replay_${target}
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/fuzz_seed_replay.cpp)
  target_link_libraries(talvane_seed_replay_${target} PRIVATE talvane_core)
  file(GLOB seeds CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target}/*)
  add_test(NAME fuzz_seeds_${target} COMMAND talvane_seed_replay_${target} ${seeds})
endforeach()
