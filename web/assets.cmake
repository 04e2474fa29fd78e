# Embeds the files the program serves (see net/web_assets.cpp) as C++ sources and lists
# them in WEB_ASSET_SOURCES. Each entry is file:symbol.
set(WEB_ASSET_SOURCES)
foreach(entry touchpad.html:touchpad_html manifest.webmanifest:web_manifest icon-192.png:web_icon_192
              icon-512.png:web_icon_512 apple-touch-icon.png:web_apple_touch_icon)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/web/${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/web/embed.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/web/${file} ${CMAKE_SOURCE_DIR}/web/embed.cmake
    COMMENT "Embedding web/${file}")
  list(APPEND WEB_ASSET_SOURCES ${out})
endforeach()
