# Configuration data and the web pages compiled into the program.
include(${CMAKE_SOURCE_DIR}/cmake/embed.cmake)

set(TW_DIST_DIR "" CACHE PATH "Built pages folder to embed instead of web/dist (no web build)")

# The packer runs on the build machine: Brotli streams and SHA-256 hashes into a generated index.
add_executable(pack_assets ${CMAKE_SOURCE_DIR}/tools/pack_assets.cpp)
target_link_libraries(pack_assets PRIVATE tw_util tw_deps)

# tw_pack_assets(<target> <dist> <depends> <function> <blob_symbol>): packs <dist> and adds the
# generated index (defining `tw::<function>()`) and its blob to the library <target>.
function(tw_pack_assets target dist depends function blob_symbol)
  set(out ${TW_GENERATED}/assets)
  set(stamp ${out}/${function}.stamp)
  # The packer rewrites only outputs that changed, so they are byproducts of a stamp: Ninja then
  # rebuilds nothing downstream of an unchanged pages folder.
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${out}/${function}.cpp ${out}/${function}.blob
    COMMAND pack_assets ${dist} ${out} ${function} ${blob_symbol}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS pack_assets ${depends}
    COMMENT "Packing ${dist} into ${function}"
    VERBATIM)
  file(MAKE_DIRECTORY ${out})
  add_library(${target} OBJECT ${out}/${function}.cpp ${stamp})
  target_link_libraries(${target} PUBLIC tw_deps)
  tw_embed(${target} ${blob_symbol} ${out}/${function}.blob)
endfunction()

set(web ${CMAKE_SOURCE_DIR}/web)
if(TW_DIST_DIR)
  if(NOT IS_DIRECTORY ${TW_DIST_DIR})
    message(FATAL_ERROR "TW_DIST_DIR ${TW_DIST_DIR} is not a folder")
  endif()
  set(tw_dist ${TW_DIST_DIR})
  file(GLOB_RECURSE tw_dist_depends CONFIGURE_DEPENDS ${tw_dist}/*)
elseif(EXISTS ${web}/package.json AND IS_DIRECTORY ${web}/node_modules)
  set(tw_dist ${web}/dist)
  file(GLOB_RECURSE tw_web_sources CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
  file(GLOB tw_web_files CONFIGURE_DEPENDS ${web}/*.html ${web}/vite.config.* ${web}/package.json
       ${web}/package-lock.json ${web}/tsconfig*.json)
  set(tw_dist_depends ${CMAKE_BINARY_DIR}/web-build.stamp)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/web-build.stamp
    COMMAND npm run build
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-build.stamp
    WORKING_DIRECTORY ${web}
    DEPENDS ${tw_web_sources} ${tw_web_files}
    COMMENT "Building the web pages"
    VERBATIM)
elseif(IS_DIRECTORY ${web}/dist)
  set(tw_dist ${web}/dist)
  file(GLOB_RECURSE tw_dist_depends CONFIGURE_DEPENDS ${tw_dist}/*)
else()
  message(FATAL_ERROR
    "No web pages to embed: web/dist does not exist and web/node_modules is not installed. "
    "Run scripts/setup (it installs the web build's packages), then configure again.")
endif()

tw_pack_assets(tw_assets ${tw_dist} "${tw_dist_depends}" embedded_asset_index asset_blob)
tw_embed(tw_assets app_config ${CMAKE_SOURCE_DIR}/tidewick.conf.json)
tw_embed(tw_assets window_icon ${CMAKE_SOURCE_DIR}/icons/128x128.png)
tw_embed(tw_assets tray_icon ${CMAKE_SOURCE_DIR}/icons/32x32.png)
tw_embed(tw_assets notification_icon ${CMAKE_SOURCE_DIR}/icons/notification-icon.png)

# An index of the small test pages folder, linked only into the asset tests.
file(GLOB_RECURSE tw_fixture_dist CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/dist/*)
tw_pack_assets(tw_assets_fixture ${CMAKE_SOURCE_DIR}/tests/fixtures/dist "${tw_fixture_dist}"
               fixture_asset_index fixture_asset_blob)
