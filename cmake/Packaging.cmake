# Install layout and the Debian package. The program goes to bin/, its
# watermark font ("font.otf", installed by Resources/) to share/vrnvcapture/,
# the menu entry and icon where desktops look for them.
include(GNUInstallDirs)

install(TARGETS VrnVCapture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vrnvcapture.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vrnvcapture.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# Redraws the committed icon; not part of a normal build.
add_executable(vrn_drawicon EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/packaging/drawicon.cpp)
target_link_libraries(vrn_drawicon PRIVATE Qt5::Gui)
vrn_strict(vrn_drawicon)
target_compile_definitions(vrn_drawicon PRIVATE
    VRN_ICON_PATH="${PROJECT_SOURCE_DIR}/packaging/vrnvcapture.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vrnvcapture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Wenlo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wlo screen recorder: records a screen region with sound to MP4 or FLV")
set(CPACK_PACKAGE_CONTACT "VrnVCapture maintainers <vrnvcapture@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Every recording and device listing is a run of ffmpeg, and joins use its
# libraries; pactl registers the loopback source; every window's texts are
# Chinese and need a Chinese font; the rest are the libraries the program links
# (D-Bus, PipeWire and libyuv for the screen on Wayland, libpulse for the
# bar's sound levels, FreeType to measure a text watermark).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, pulseaudio-utils, fonts-wqy-microhei | fonts-noto-cjk, libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), libqt5widgets5 (>= 5.15), libqt5network5 (>= 5.15), libqt5x11extras5 (>= 5.15), libqt5dbus5 (>= 5.15), libpipewire-0.3-0, libyuv0, libpulse0, libfreetype6, libavformat59, libavcodec59, libavutil57, libx11-6, libxcb1, libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
