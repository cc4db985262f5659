# The Debian package (`make package`): the installed layout under /usr. Its
# dependencies are the libraries the program links (found by dpkg-shlibdeps)
# and the outside programs and media plug-ins its features need.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvix)
set(CPACK_PACKAGE_VENDOR trelvix)
set(CPACK_PACKAGE_CONTACT "trelvix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Trelvix: software de visuales en vivo")
set(CPACK_PACKAGE_DESCRIPTION "Visuales en vivo y presentaciones para fiestas, conciertos y eventos:
clips lanzados al ritmo de la música, proyectores y mapping, avisos y cintillos,
control por MIDI, OSC y celular, y una salida para programas de transmisión.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY trelvix)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, libreoffice-impress-nogui | libreoffice-impress, poppler-utils, \
gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pulseaudio, \
fonts-liberation2")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
