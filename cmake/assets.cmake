# Configuration data compiled into the program.
include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)
add_library(tw_assets STATIC ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(tw_assets PUBLIC ${TW_GENERATED})
tw_embed(tw_assets app_config ${CMAKE_SOURCE_DIR}/tidewick.conf.json)
