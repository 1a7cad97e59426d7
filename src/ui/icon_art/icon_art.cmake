# The built-in icon art, generated into one C++ source at configure time: the sprite's symbols
# and the complete documents of the kinds that always use their own drawing. Where a symbolic
# icon of the Adwaita theme (adwaita-icon-theme, CC BY-SA 3.0) fits a kind it is read from the
# installed theme; the few drawings of our own lie beside this file.
#
# velmora_icon_art(<target>) adds the generated source to <target>.

find_path(VELMORA_ADWAITA_SCALABLE actions/list-add-symbolic.svg
          PATHS /usr/share/icons/Adwaita/scalable NO_DEFAULT_PATH REQUIRED)

# kind;symbol id;source (a theme path without ".svg", or "own" for the file beside this one)
set(VELMORA_ICON_ART
  sprite microphone devices/audio-input-microphone-symbolic
  sprite play actions/media-playback-start-symbolic
  sprite pause actions/media-playback-pause-symbolic
  sprite menu actions/open-menu-symbolic
  sprite add actions/list-add-symbolic
  sprite search actions/system-search-symbolic
  sprite panel actions/sidebar-show-symbolic
  sprite more actions/view-more-symbolic
  sprite attach status/mail-attachment-symbolic
  sprite wallet own
  sprite user status/avatar-default-symbolic
  sprite users legacy/system-users-symbolic
  sprite megaphone own
  sprite bookmark places/user-bookmarks-symbolic
  sprite gear emblems/emblem-system-symbolic
  sprite moon status/weather-clear-night-symbolic
  sprite phone actions/call-start-symbolic
  sprite photo mimetypes/image-x-generic-symbolic
  sprite document mimetypes/text-x-generic-symbolic
  sprite poll own
  sprite location actions/mark-location-symbolic
  sprite info actions/help-about-symbolic
  sprite pin actions/view-pin-symbolic
  sprite archive mimetypes/package-x-generic-symbolic
  sprite mute status/audio-volume-muted-symbolic
  sprite sound status/audio-volume-high-symbolic
  sprite timer status/alarm-symbolic
  sprite unread status/mail-unread-symbolic
  sprite block actions/action-unavailable-symbolic
  sprite clear actions/edit-clear-all-symbolic
  sprite exit actions/system-log-out-symbolic
  sprite trash places/user-trash-symbolic
  sprite report status/dialog-warning-symbolic
  document game devices/input-gaming-symbolic
  document check actions/object-select-symbolic
  document offwebcam status/camera-disabled-symbolic
  document call-mute status/microphone-disabled-symbolic
  document offheadphones own
  document voiceroom devices/audio-headset-symbolic
  document privateroom status/changes-prevent-symbolic
  document blockingroom own
  document live actions/media-record-symbolic
  document screensharing status/screen-shared-symbolic
  document offscreen own
  document offcall actions/call-stop-symbolic
  document emoji emotes/face-smile-symbolic
  document mute status/audio-volume-muted-symbolic
  document quote own
  document repeat status/media-playlist-repeat-symbolic
  document webcam devices/camera-web-symbolic
)

# The drawing inside a file's root element, and the side of its canvas.
function(_velmora_icon_body file out_body out_side)
  file(READ "${file}" text)
  string(REGEX REPLACE "<\\?xml[^>]*\\?>" "" text "${text}")
  string(REGEX MATCH "<svg[^>]*>" open "${text}")
  if(open MATCHES "viewBox=\"0 0 ([0-9.]+)")
    set(side "${CMAKE_MATCH_1}")
  elseif(open MATCHES "width=\"([0-9.]+)")
    set(side "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "${file}: no canvas size")
  endif()
  string(FIND "${text}" "${open}" start)
  string(LENGTH "${open}" open_length)
  math(EXPR start "${start} + ${open_length}")
  string(FIND "${text}" "</svg>" end REVERSE)
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${text}" ${start} ${length} body)
  # Ids of the exporter's groups would clash between symbols; nothing refers to them.
  string(REGEX REPLACE " id=\"surface[0-9]+\"" "" body "${body}")
  string(STRIP "${body}" body)
  set(${out_body} "${body}" PARENT_SCOPE)
  set(${out_side} "${side}" PARENT_SCOPE)
endfunction()

function(velmora_icon_art target)
  set(here "${PROJECT_SOURCE_DIR}/src/ui/icon_art")
  set(symbols "")
  set(documents "")
  set(art ${VELMORA_ICON_ART})
  list(LENGTH art count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET art ${i} kind)
    list(GET art ${j} id)
    list(GET art ${k} source)
    if(source STREQUAL "own")
      set(file "${here}/${id}.svg")
    else()
      set(file "${VELMORA_ADWAITA_SCALABLE}/${source}.svg")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    if(kind STREQUAL "document")
      file(READ "${file}" text)
      string(APPEND documents "    {\"${id}\", R\"svg(${text})svg\"},\n")
      continue()
    endif()
    _velmora_icon_body("${file}" body side)
    if(source STREQUAL "own")
      # Our own symbols are strokes on the sprite's 24-point grid, in the wrapper's paint.
      string(APPEND symbols "<symbol id=\"${id}\" viewBox=\"0 0 24 24\">${body}</symbol>\n")
    else()
      # The theme's symbols are filled shapes on a 16-point grid: scaled up, never stroked.
      if(NOT side STREQUAL "16")
        message(FATAL_ERROR "${file}: a ${side}-point canvas, not 16")
      endif()
      string(APPEND symbols "<symbol id=\"${id}\" viewBox=\"0 0 24 24\"><g transform=\"scale(1.5)\" \
fill=\"#eef4f8\" stroke=\"none\">${body}</g></symbol>\n")
    endif()
  endforeach()
  set(sprite "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\">\n${symbols}</svg>")
  set(content "// Generated by icon_art.cmake from the Adwaita icon theme (CC BY-SA 3.0) and our own drawings.
#include \"ui/icon_art.hpp\"

namespace ui::icons::art {
namespace {
constexpr Document kDocuments[] = {
${documents}};
} // namespace

const std::string_view sprite = R\"svg(${sprite})svg\";
const std::span<const Document> own_documents{kDocuments};

} // namespace ui::icons::art
")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/icon_art.cpp")
  file(WRITE "${out}.new" "${content}")
  configure_file("${out}.new" "${out}" COPYONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# velmora_ship_icons(<executable>) copies the repository's icons/ folder beside the executable
# after each build: the program reads the icons without built-in art from there.
function(velmora_ship_icons target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/icons"
            "$<TARGET_FILE_DIR:${target}>/icons"
    VERBATIM)
endfunction()
